#include "platform/windowing/WaylandOutputs.h"

#include "xdg-output-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

struct Listened {
    wl_output* output = nullptr;
    zxdg_output_v1* xdg = nullptr;
    WaylandOutput seen;
};

struct Registry {
    zxdg_output_manager_v1* manager = nullptr;
    std::vector<std::unique_ptr<Listened>> outputs;
};

QString text(const char* s) {
    return s ? QString::fromUtf8(s) : QString();
}

// Words a compositor puts where a monitor tells nothing ("Unknown"; wlroots' headless outputs
// are make and model "headless").
bool meaningful(const QString& s, const QString& make = QString()) {
    return !s.isEmpty() && s.compare(QLatin1String("Unknown"), Qt::CaseInsensitive) != 0 &&
           s.compare(make, Qt::CaseInsensitive) != 0;
}

void outputGeometry(void* data, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char* make,
                    const char* model, int32_t) {
    auto* o = static_cast<Listened*>(data);
    o->seen.make = text(make);
    o->seen.model = text(model);
}
void outputMode(void*, wl_output*, uint32_t, int32_t, int32_t, int32_t) {}
void outputDone(void*, wl_output*) {}
void outputScale(void*, wl_output*, int32_t) {}
void outputName(void* data, wl_output*, const char* name) {
    static_cast<Listened*>(data)->seen.name = text(name);
}
void outputDescription(void* data, wl_output*, const char* description) {
    static_cast<Listened*>(data)->seen.description = text(description);
}
const wl_output_listener kOutputListener{outputGeometry, outputMode, outputDone,
                                         outputScale,    outputName, outputDescription};

void xdgPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
    static_cast<Listened*>(data)->seen.logical.moveTo(x, y);
}
void xdgSize(void* data, zxdg_output_v1*, int32_t w, int32_t h) {
    static_cast<Listened*>(data)->seen.logical.setSize(QSize(w, h));
}
void xdgDone(void*, zxdg_output_v1*) {}
void xdgName(void* data, zxdg_output_v1*, const char* name) {
    auto* o = static_cast<Listened*>(data);
    if (o->seen.name.isEmpty())
        o->seen.name = text(name);
}
void xdgDescription(void* data, zxdg_output_v1*, const char* description) {
    auto* o = static_cast<Listened*>(data);
    if (o->seen.description.isEmpty())
        o->seen.description = text(description);
}
const zxdg_output_v1_listener kXdgListener{xdgPosition, xdgSize, xdgDone, xdgName, xdgDescription};

void global(void* data, wl_registry* registry, uint32_t id, const char* interface, uint32_t version) {
    auto* r = static_cast<Registry*>(data);
    if (std::strcmp(interface, wl_output_interface.name) == 0) {
        auto o = std::make_unique<Listened>();
        o->output = static_cast<wl_output*>(
            wl_registry_bind(registry, id, &wl_output_interface, std::min<uint32_t>(version, 4)));
        wl_output_add_listener(o->output, &kOutputListener, o.get());
        r->outputs.push_back(std::move(o));
    } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0) {
        r->manager = static_cast<zxdg_output_manager_v1*>(wl_registry_bind(
            registry, id, &zxdg_output_manager_v1_interface, std::min<uint32_t>(version, 3)));
    }
}
void globalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener{global, globalRemove};

struct DisplayCloser {
    void operator()(wl_display* d) const { wl_display_disconnect(d); }
};

} // namespace

namespace WaylandOutputs {

std::vector<WaylandOutput> read(const QString& display) {
    const QByteArray name = display.toLocal8Bit();
    std::unique_ptr<wl_display, DisplayCloser> connection(
        wl_display_connect(name.isEmpty() ? nullptr : name.constData()));
    if (!connection)
        return {};
    Registry registry;
    wl_registry* globals = wl_display_get_registry(connection.get());
    wl_registry_add_listener(globals, &kRegistryListener, &registry);
    // The globals, then the outputs' own events.
    if (wl_display_roundtrip(connection.get()) < 0 || wl_display_roundtrip(connection.get()) < 0)
        return {};
    if (registry.manager) {
        for (const auto& o : registry.outputs) {
            o->xdg = zxdg_output_manager_v1_get_xdg_output(registry.manager, o->output);
            zxdg_output_v1_add_listener(o->xdg, &kXdgListener, o.get());
        }
        wl_display_roundtrip(connection.get());
    }
    std::vector<WaylandOutput> outputs;
    for (const auto& o : registry.outputs) {
        outputs.push_back(o->seen);
        if (o->xdg)
            zxdg_output_v1_destroy(o->xdg);
        if (wl_output_get_version(o->output) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
            wl_output_release(o->output);
        else
            wl_output_destroy(o->output);
    }
    if (registry.manager)
        zxdg_output_manager_v1_destroy(registry.manager);
    wl_registry_destroy(globals);
    return outputs;
}

QString titleOf(const WaylandOutput& output) {
    if (meaningful(output.model, output.make))
        return meaningful(output.make) && !output.model.startsWith(output.make)
                   ? output.make + QLatin1Char(' ') + output.model
                   : output.model;
    // A description without a model is the compositor's own numbering, which need not follow the
    // connectors' (wlroots calls HEADLESS-1 "Headless output 2"): the connector is plainer.
    if (!output.name.isEmpty())
        return output.name;
    return output.description;
}

const WaylandOutput* outputAt(const std::vector<WaylandOutput>& outputs, const QRect& geometry,
                              int screenIndex) {
    const auto placed = std::find_if(outputs.begin(), outputs.end(),
                                     [&](const WaylandOutput& o) { return o.logical == geometry; });
    if (placed != outputs.end())
        return &*placed;
    const bool anyPlaced = std::any_of(outputs.begin(), outputs.end(),
                                       [](const WaylandOutput& o) { return !o.logical.isEmpty(); });
    if (!anyPlaced && screenIndex >= 0 && screenIndex < int(outputs.size()))
        return &outputs[size_t(screenIndex)];
    return nullptr;
}

} // namespace WaylandOutputs
