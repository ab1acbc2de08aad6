// The view's scene factory.
#include "view/scene.h"

namespace zt::view {

// A scene not built yet answers null, like a kind without a scene, so the
// view reports it as coming later.
std::unique_ptr<Scene> make_scene(uint32_t kind) {
    switch (kind) {
        case ZT_SCENE_OVERVIEW: return make_overview_scene();
        case ZT_SCENE_CPU: return nullptr;
        case ZT_SCENE_MEMORY: return nullptr;
        case ZT_SCENE_DISKS: return nullptr;
        case ZT_SCENE_NETWORK: return nullptr;
        case ZT_SCENE_MINI: return nullptr;
        default: return nullptr;
    }
}

}  // namespace zt::view
