#include "platform/camera/CameraDiscovery.h"

#include <gst/gst.h>

#include <mutex>

namespace CameraDiscovery {

void keepToCameraDevices() {
    static std::once_flag once;
    std::call_once(once, [] {
        // GStreamer is set up once per process: Qt's later gst_init finds it done, with the
        // registry as left here.
        if (!gst_init_check(nullptr, nullptr, nullptr))
            return;
        GstRegistry* registry = gst_registry_get();
        if (GstPluginFeature* provider = gst_registry_lookup_feature(registry, "pipewiredeviceprovider")) {
            gst_registry_remove_feature(registry, provider);
            gst_object_unref(provider);
        }
    });
}

} // namespace CameraDiscovery
