// The C interface of views and themes: each function checks its arguments
// in order, finds the View behind the handle and calls it.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/library.h"
#include "core/monitor_handle.h"
#include "core/status.h"
#include "view/theme.h"
#include "view/view.h"
#include "zenthora.h"

// The handle the host holds. It owns the View through a raw pointer, which zt_view_destroy deletes
// together with the cell.
struct zt_view {
    zt::view::View* view = nullptr;
};

using namespace zt;
using zt::view::View;

namespace {

// The view check: a NULL handle or a cell holding null.
View& view_of(zt_view* handle) {
    // Throws instead of returning a status, so it belongs inside a guarded body; functions without
    // one must test the handle themselves.
    if (handle == nullptr || handle->view == nullptr) throw ArgumentError("view must not be NULL");
    return *handle->view;
}

// A view operation's failure becomes the last error with the view's text.
int32_t reported(int32_t status, const std::string& error) {
    // Zero and positive values pass through untouched and leave the last error as it was.
    if (status < 0) return set_last_error(status, error);
    return status;
}

// Records the error but cannot end the caller, so each caller compares the result and returns
// ZT_ERR_ARGUMENT itself.
int32_t check_out(const void* out) {
    if (out == nullptr) return set_last_error(ZT_ERR_ARGUMENT, "out must not be NULL");
    return ZT_OK;
}

}  // namespace

extern "C" {

// Library state is tested before the descriptor, so a call made too early reports that state even
// when desc is also NULL. Every failure gives NULL with the reason in the last error; success
// clears the last error.
ZT_API zt_view* zt_view_create(const zt_view_desc* desc) {
    return guarded_value<zt_view*>(nullptr, [&]() -> zt_view* {
        if (!library_initialized()) {
            set_last_error(ZT_ERR_STATE, "zt_init has not been called");
            return nullptr;
        }
        const uint32_t choice = init_graphics_choice();
        if ((choice & ZT_GFX_NONE) != 0) {
            set_last_error(ZT_ERR_STATE, "zt_init was given ZT_GFX_NONE");
            return nullptr;
        }
        if (desc == nullptr) throw ArgumentError("zt_view_desc must not be NULL");
        // The caller states how large its record is. A shorter one is accepted, down to 4 bytes; a
        // longer one is refused, since the copy below would run past d.
        if (desc->size < 4 || desc->size > sizeof(zt_view_desc)) throw ArgumentError("zt_view_desc.size is wrong");
        // Zeroed first, so fields beyond a shorter record read as 0.
        zt_view_desc d{};
        std::memcpy(&d, desc, desc->size);
        if (d.surface > ZT_SURFACE_METAL_LAYER) throw ArgumentError("unknown surface kind");
        // The cell is allocated before the view, so a failed allocation here leaves no view
        // behind. Both stay in smart pointers until success is certain.
        auto cell = std::make_unique<zt_view>();
        int32_t status = ZT_ERR_GRAPHICS;
        std::string error;
        std::unique_ptr<View> v = view::create_view(d, choice, status, error);
        if (!v) {
            // A missing view is always reported as a failure: if the status was left at 0 or
            // above, ZT_ERR_GRAPHICS takes its place.
            set_last_error(status < 0 ? status : ZT_ERR_GRAPHICS, error);
            return nullptr;
        }
        // From here the cell holds the only pointer to the view, and the return below hands both
        // to the host.
        cell->view = v.release();
        clear_last_error();
        return cell.release();
    });
}

ZT_API void zt_view_destroy(zt_view* view) {
    if (view == nullptr) return;
    // The View goes first, as its pointer lives in the cell. The handle is dangling afterwards and
    // must not be passed to any function again.
    delete view->view;
    delete view;
}

ZT_API int32_t zt_view_attach(zt_view* view, zt_monitor* monitor) {
    return guarded([&]() -> int32_t {
        // A NULL monitor is valid and attaches the view to none.
        view_of(view).attach(monitor != nullptr ? monitor->monitor : nullptr);
        return ZT_OK;
    });
}

ZT_API int32_t zt_view_resize(zt_view* view, uint32_t width, uint32_t height, float scale) {
    return guarded([&]() -> int32_t {
        std::string error;
        // reported() takes the text by reference, so it reads what resize wrote into it, although
        // both stand in one expression.
        return reported(view_of(view).resize(width, height, scale, error), error);
    });
}

ZT_API int32_t zt_view_set_visible(zt_view* view, int32_t visible) {
    return guarded([&]() -> int32_t {
        view_of(view).set_visible(visible != 0);
        return ZT_OK;
    });
}

ZT_API int32_t zt_view_frame(zt_view* view, double dt) {
    return guarded([&]() -> int32_t {
        View& v = view_of(view);
        // The frame's text lives in the view and not in a local, so the same View is needed for
        // the call and for its error.
        return reported(v.frame(dt), v.error_text);
    });
}

ZT_API double zt_view_frame_interval(zt_view* view) {
    // A failure reads as 0.0, the fallback given to guarded_value, because a double has no room
    // for an error status.
    return guarded_value<double>(0.0, [&]() -> double { return view_of(view).frame_interval(); });
}

ZT_API void zt_view_invalidate(zt_view* view) {
    // Runs outside a guarded body, so it tests the handle itself and ignores a NULL one without
    // setting an error.
    if (view != nullptr && view->view != nullptr) view->view->invalidate();
}

ZT_API int32_t zt_view_set_scene(zt_view* view, uint32_t kind, const zt_scene_options* options) {
    return guarded([&]() -> int32_t {
        std::string error;
        return reported(view_of(view).set_scene(kind, options, error), error);
    });
}

ZT_API int32_t zt_view_kind_supported(uint32_t kind, int32_t three_d) {
    // Relies on the order of the scene constants: everything up to ZT_SCENE_NETWORK is supported
    // flat and in 3-D. The mini scene is supported only flat, and other kinds give 0.
    if (kind <= ZT_SCENE_NETWORK) return 1;
    return kind == ZT_SCENE_MINI && three_d == 0 ? 1 : 0;
}

ZT_API int32_t zt_view_set_theme(zt_view* view, const zt_theme* theme) {
    return guarded([&]() -> int32_t {
        // The theme is tested before the handle, so with both NULL the error names the theme.
        if (theme == nullptr) return set_last_error(ZT_ERR_ARGUMENT, "theme must not be NULL");
        view_of(view).set_theme(*theme);
        return ZT_OK;
    });
}

ZT_API int32_t zt_view_set_options(zt_view* view, const zt_view_options* options) {
    return guarded([&]() -> int32_t {
        if (options == nullptr) throw ArgumentError("zt_view_options must not be NULL");
        if (options->size < 4 || options->size > sizeof(zt_view_options))
            throw ArgumentError("zt_view_options.size is wrong");
        // Fields beyond a shorter record are passed on as 0, not as the values in
        // kDefaultViewOptions.
        zt_view_options o{};
        std::memcpy(&o, options, options->size);
        // The copy brought in the caller's size; the view gets a full record, so it is given the
        // full size.
        o.size = sizeof(zt_view_options);
        view_of(view).set_options(o);
        return ZT_OK;
    });
}

ZT_API int32_t zt_view_pointer(zt_view* view, const zt_pointer_event* event) {
    return guarded([&]() -> int32_t {
        if (event == nullptr) return set_last_error(ZT_ERR_ARGUMENT, "event must not be NULL");
        return view_of(view).pointer(*event);
    });
}

ZT_API int32_t zt_view_key(zt_view* view, const zt_key_event* event) {
    return guarded([&]() -> int32_t {
        if (event == nullptr) return set_last_error(ZT_ERR_ARGUMENT, "event must not be NULL");
        return view_of(view).key(*event);
    });
}

ZT_API int32_t zt_view_hover(zt_view* view, zt_view_hit* out) {
    return guarded([&]() -> int32_t {
        if (check_out(out) != ZT_OK) return ZT_ERR_ARGUMENT;
        // The record is written in both cases; the return value tells whether it names an element.
        return view_of(view).hovered(*out) ? 1 : 0;
    });
}

ZT_API int32_t zt_view_selected(zt_view* view, zt_view_hit* out) {
    return guarded([&]() -> int32_t {
        if (check_out(out) != ZT_OK) return ZT_ERR_ARGUMENT;
        return view_of(view).selected(*out) ? 1 : 0;
    });
}

ZT_API int32_t zt_view_items(zt_view* view, zt_view_item* out, int32_t cap) {
    return guarded([&]() -> int32_t {
        if (check_out_cap(out, cap) != ZT_OK) return ZT_ERR_ARGUMENT;
        View& v = view_of(view);
        // Reused across calls: the items of a scene on screen come often.
        static thread_local std::vector<zt_view_item> items;
        v.items(items);
        // Copies what fits but returns the full count: with 12 items and a cap of 8, eight are
        // written and 12 is returned, which tells the host to come back with more room.
        const size_t n = std::min(items.size(), size_t(cap));
        if (n > 0) std::memcpy(out, items.data(), n * sizeof(zt_view_item));
        return int32_t(items.size());
    });
}

ZT_API int32_t zt_view_poll_events(zt_view* view, zt_view_event* out, int32_t cap) {
    return guarded([&]() -> int32_t {
        if (check_out_cap(out, cap) != ZT_OK) return ZT_ERR_ARGUMENT;
        // Removes the events it writes, unlike zt_view_items, so each event is delivered once.
        return view_of(view).poll_events(out, cap);
    });
}

ZT_API int32_t zt_view_get_status(zt_view* view, zt_view_status* out) {
    return guarded([&]() -> int32_t {
        if (check_out(out) != ZT_OK) return ZT_ERR_ARGUMENT;
        view_of(view).status(*out);
        return ZT_OK;
    });
}

ZT_API int32_t zt_view_release_resources(zt_view* view) {
    return guarded([&]() -> int32_t {
        const int32_t status = view_of(view).release_resources();
        // The text is fixed because the only failure View::release_resources returns is the one
        // for a visible view.
        if (status < 0) return set_last_error(status, "the view must be hidden before releasing GPU resources");
        return status;
    });
}

ZT_API int32_t zt_view_screenshot(zt_view* view, const char* png_path) {
    return guarded([&]() -> int32_t {
        if (png_path == nullptr) return set_last_error(ZT_ERR_ARGUMENT, "png_path must not be NULL");
        View& v = view_of(view);
        // Starts empty and is filled by the view at the step that fails, be it graphics start,
        // target or file.
        std::string error;
        return reported(v.screenshot(std::string(png_path), error), error);
    });
}

ZT_API int32_t zt_view_play_intro(zt_view* view) {
    return guarded([&]() -> int32_t {
        // Called only for its check: a bad handle is reported as such before the answer that the
        // call is not implemented.
        view_of(view);
        return not_implemented("zt_view_play_intro");
    });
}

ZT_API int32_t zt_view_get_compositor_status(zt_view* view, zt_compositor_status* out) {
    return guarded([&]() -> int32_t {
        if (check_out(out) != ZT_OK) return ZT_ERR_ARGUMENT;
        // Read before anything is written, as out is both input and output here: its size says how
        // many bytes the caller can take.
        const uint32_t size = out->size;
        if (size < 4 || size > sizeof(zt_compositor_status))
            return set_last_error(ZT_ERR_ARGUMENT, "zt_compositor_status.size is wrong");
        zt_compositor_status full;
        view_of(view).compositor_status(full);
        // Copies only the caller's part of the full record, so a shorter struct is not written
        // past its end.
        std::memcpy(out, &full, size);
        // The copied bytes carry the full record's size; this puts the caller's own size back, so
        // the struct can be passed in again.
        out->size = size;
        return ZT_OK;
    });
}

ZT_API int32_t zt_view_set_compositing(zt_view* view, int32_t on) {
    return guarded([&]() -> int32_t {
        // Force is never asked for here, so an off-screen view is refused and the text below fits
        // every failure.
        const int32_t status = view_of(view).set_compositing(on != 0, false);
        if (status < 0) return set_last_error(status, "compositing needs a ZT_SURFACE_METAL_LAYER view");
        return status;
    });
}

ZT_API uint32_t zt_theme_count(void) { return view::kBuiltinThemeCount; }

ZT_API int32_t zt_theme_builtin(uint32_t index, zt_theme* out) {
    return guarded([&]() -> int32_t {
        if (check_out(out) != ZT_OK) return ZT_ERR_ARGUMENT;
        const zt_theme* t = view::builtin_theme(index);
        // The index is range-checked through the null answer; out is left untouched when there is
        // no such theme.
        if (t == nullptr) return set_last_error(ZT_ERR_ARGUMENT, "theme index out of range");
        *out = *t;
        return ZT_OK;
    });
}

ZT_API int32_t zt_theme_by_id(const char* id, zt_theme* out) {
    return guarded([&]() -> int32_t {
        if (id == nullptr || out == nullptr) return set_last_error(ZT_ERR_ARGUMENT, "id / out must not be NULL");
        const zt_theme* t = view::theme_by_id(id);
        // An unknown id is ZT_ERR_NOT_FOUND, apart from the argument error for NULL, so the host
        // can tell a missing theme from a wrong call.
        if (t == nullptr) return set_last_error(ZT_ERR_NOT_FOUND, std::string("no theme ") + id);
        *out = *t;
        return ZT_OK;
    });
}

}  // extern "C"
