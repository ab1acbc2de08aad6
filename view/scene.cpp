// The view's scene factory.
#include "view/scene.h"

namespace zt::view {

// A scene not built yet answers null, like a kind without a scene, so the
// view reports it as coming later.
std::unique_ptr<Scene> make_scene(uint32_t kind) {
    switch (kind) {
        case ZT_SCENE_OVERVIEW: return make_overview_scene();
        case ZT_SCENE_CPU: return make_cpu_scene();
        case ZT_SCENE_MEMORY: return make_memory_scene();
        case ZT_SCENE_DISKS: return make_disks_scene();
        case ZT_SCENE_NETWORK: return make_network_scene();
        case ZT_SCENE_MINI: return make_mini_scene();
        default: return nullptr;
    }
}

}  // namespace zt::view
