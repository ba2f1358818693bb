#include "platform/wayland/PipeWireVideoStream.h"

#include "platform/media/HostClock.h"
#include "platform/wayland/CursorOverlay.h"
#include "platform/wayland/FramePool.h"
#include "platform/wayland/PictureCopy.h"
#include "platform/wayland/PictureSequence.h"
#include "platform/wayland/ProducerClock.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/utils/result.h>

#include <linux/dma-buf.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace {

// The DRM modifier of a plain row-major buffer, the only layout we can read through a mapping.
constexpr uint64_t kLinearModifier = 0;

// Frames made (and their pages faulted in) before the stream runs: the one being copied and the
// one the outputs hold; more are made on the PipeWire thread only when a take needs them.
constexpr int kFramesMadeAtOpen = 2;

// Buffers asked of a producer that lets the consumer choose. Each one the producer cycles
// through stays mapped here for the whole take, its pages counted in our memory (8 MB at 1080p).
// Every buffer goes back right after its copy, so two would do while this thread keeps up; the
// third lets the producer record one more picture while we are late by a frame. A producer
// that finds no free buffer records nothing (mutter does not try again), and on a screen that
// changes only now and then its last change would be missing until the next one.
constexpr int kBuffersWanted = 3;

// The largest cursor image asked for in metadata; mutter sends cursors only to consumers that
// take 384 × 384.
constexpr int kCursorMetaSide = 384;
// The metadata block holds two headers followed by four bytes per pixel, so a side of 64 needs
// 16384 bytes of pixels plus the headers.
constexpr int cursorMetaSize(int side) {
    return static_cast<int>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + side * side * 4;
}

Error streamGone() {
    return Error::lumora(QStringLiteral("The shared screen stopped (the desktop ended its screen stream)."));
}

struct ThreadLoopDeleter {
    void operator()(pw_thread_loop* loop) const { pw_thread_loop_destroy(loop); }
};
struct LoopDeleter {
    void operator()(pw_loop* loop) const { pw_loop_destroy(loop); }
};
struct ContextDeleter {
    void operator()(pw_context* context) const { pw_context_destroy(context); }
};
struct CoreDeleter {
    void operator()(pw_core* core) const { pw_core_disconnect(core); }
};
struct StreamDeleter {
    void operator()(pw_stream* stream) const { pw_stream_destroy(stream); }
};
struct RegistryDeleter {
    void operator()(pw_registry* registry) const { pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry)); }
};
struct ProxyDeleter {
    void operator()(pw_proxy* proxy) const { pw_proxy_destroy(proxy); }
};

void initPipeWireOnce() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// How often a DMA-BUF sync the kernel interrupted (or found busy) is tried again before the
// picture is given up; the kernel documents both as "call again".
constexpr int kDmaBufSyncAttempts = 4;

// The DMA-BUF of one of the stream's buffers, mapped for reading from when PipeWire hands the
// buffer over until it takes it back: mapping it per picture would fault every page in again on
// each frame. Each read is bracketed by the sync ioctl, so the exporter can make the CPU's view
// coherent with what the GPU wrote.
class DmaBufMapping final {
public:
    // Null when the exporter refuses the mapping; errno says why.
    static std::unique_ptr<DmaBufMapping> map(const spa_data& data) {
        const auto page = static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
        const uint32_t intoPage = data.mapoffset % page;
        const size_t length = static_cast<size_t>(intoPage) + data.maxsize;
        void* mapped = mmap(nullptr, length, PROT_READ, MAP_SHARED, static_cast<int>(data.fd),
                            static_cast<off_t>(data.mapoffset - intoPage));
        if (mapped == MAP_FAILED)
            return nullptr;
        return std::unique_ptr<DmaBufMapping>(new DmaBufMapping(static_cast<int>(data.fd), mapped, length,
                                                                static_cast<uint8_t*>(mapped) + intoPage));
    }
    ~DmaBufMapping() { munmap(m_mapping, m_length); }
    DmaBufMapping(const DmaBufMapping&) = delete;
    DmaBufMapping& operator=(const DmaBufMapping&) = delete;

    // From the buffer's mapoffset, maxsize bytes.
    const uint8_t* data() const { return m_data; }
    // False: the exporter refused the CPU this picture.
    bool beginRead() { return sync(DMA_BUF_SYNC_START); }
    void endRead() { sync(DMA_BUF_SYNC_END); }

private:
    DmaBufMapping(int fd, void* mapping, size_t length, const uint8_t* data)
        : m_fd(fd)
        , m_mapping(mapping)
        , m_length(length)
        , m_data(data) {}

    bool sync(uint64_t when) {
        if (!m_syncs)
            return true;
        dma_buf_sync request{when | DMA_BUF_SYNC_READ};
        for (int attempt = 0; attempt < kDmaBufSyncAttempts; ++attempt) {
            if (ioctl(m_fd, DMA_BUF_IOCTL_SYNC, &request) == 0)
                return true;
            if (errno == EINTR || errno == EAGAIN)
                continue;
            // The dma-buf core answers this ioctl for every dma-buf and itself rejects (EINVAL)
            // only flags we never send. So ENOTTY means the fd is no dma-buf at all (shared
            // memory passed as one, which the kernel keeps coherent), and EINVAL an exporter
            // with no CPU access to prepare. The mapping reads either way and asking again
            // would not change that: reading unsynced beats losing every picture.
            if (errno == ENOTTY || errno == EINVAL) {
                m_syncs = false;
                return true;
            }
            return false;
        }
        return false;
    }

    int m_fd; // PipeWire's, open as long as the buffer exists
    void* m_mapping;
    size_t m_length;
    const uint8_t* m_data;
    bool m_syncs = true;
};

// A link into our node, watched because one whose formats do not meet fails in the daemon and
// the session manager then drops the stream without telling it why.
struct LinkWatch {
    PipeWireVideoStream::Impl* owner = nullptr;
    uint32_t id = 0;
    bool negotiated = false; // reached paused or active: the formats met
    spa_hook listener{};
    std::unique_ptr<pw_proxy, ProxyDeleter> proxy; // declared last: gone before its listener
};

const spa_meta_header* headerOf(const spa_buffer& buffer) {
    return static_cast<const spa_meta_header*>(
        spa_buffer_find_meta_data(&buffer, SPA_META_Header, sizeof(spa_meta_header)));
}

// The producer's own word that a buffer holds no usable picture.
bool flaggedCorrupt(const spa_buffer& buffer) {
    const spa_meta_header* header = headerOf(buffer);
    const spa_chunk* chunk = buffer.n_datas >= 1 ? buffer.datas[0].chunk : nullptr;
    return (header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)) ||
           (chunk && (chunk->flags & SPA_CHUNK_FLAG_CORRUPTED));
}

Error noCommonFormat(const QString& detail) {
    return Error::lumora(detail.isEmpty()
                             ? QStringLiteral("The desktop offers the screen in no format Lumora can read.")
                             : QStringLiteral("The desktop offers the screen in no format Lumora can read "
                                              "(PipeWire: %1).")
                                   .arg(detail));
}

} // namespace

struct PipeWireVideoStream::Impl {
    Config config;
    Sink* sink = nullptr;

    // One per DMA-BUF buffer, which points at it through its pw_buffer's user_data. Declared
    // before the stream: tearing the stream down hands the buffers back through onRemoveBuffer.
    std::vector<std::unique_ptr<DmaBufMapping>> dmaBufMappings;

    std::unique_ptr<pw_thread_loop, ThreadLoopDeleter> loop;
    std::unique_ptr<pw_context, ContextDeleter> context;
    std::unique_ptr<pw_core, CoreDeleter> core;
    std::unique_ptr<pw_registry, RegistryDeleter> registry;
    std::unique_ptr<pw_stream, StreamDeleter> stream;
    spa_hook coreListener{};
    spa_hook registryListener{};
    spa_hook streamListener{};
    spa_source* firstFrameTimer = nullptr;
    std::vector<std::unique_ptr<LinkWatch>> links; // PipeWire thread, or after it stopped

    // Guarded by the thread loop's lock (callbacks run with it held).
    pw_stream_state state = PW_STREAM_STATE_UNCONNECTED;
    std::optional<QString> startError;
    bool opened = false; // open() returned the stream: ends go to the sink from then on
    bool stopping = false;
    bool ended = false;
    std::optional<int> goneSync; // the round trip before saying the stream went
    // A link into us failed, or went before its formats met; the daemon's words if it said any.
    std::optional<QString> linkFailure;

    // PipeWire thread only.
    spa_video_info_raw format{};
    bool formatKnown = false;
    bool formatIsDmaBuf = false;
    ProducerClock clock;
    PictureSequence sequence;
    CursorOverlay cursor;
    std::shared_ptr<FramePool> pool;
    // Metadata mode only: the last frame delivered, the cursor on it; the cursor keeps what lies
    // under it, so a copy of this frame is the clean picture again.
    std::shared_ptr<FramePool::Frame> lastFrame;
    // Set only once a real picture has been copied, so pointer moves over the black placeholder do
    // not produce frames.
    bool havePicture = false;
    bool firstFrameSent = false;
    int64_t openedAt = 0;

    mutable std::mutex statsMutex; // guards stats
    Statistics stats;

    void onStateChanged(pw_stream_state old, pw_stream_state now, const char* error);
    void onParamChanged(uint32_t id, const spa_pod* param);
    void onProcess();
    void onAddBuffer(pw_buffer* buffer);
    void onRemoveBuffer(pw_buffer* buffer);
    void onCoreDone(uint32_t id, int seq);
    void onCoreError(uint32_t id, int res, const char* message);
    void onGlobal(uint32_t id, const char* type, const spa_dict* props);
    void onGlobalRemoved(uint32_t id);
    void onLinkInfo(LinkWatch& link, const pw_link_info* info);
    Error whyGone() const;
    void onFirstFrameTimer();

    void end(const Error& error);
    void updateBufferParams();
    void readCursor(spa_buffer* buffer);
    pw_buffer* takeNewestBuffer();
    void noteSequence(const spa_buffer& buffer);
    void supersede(pw_buffer* older);
    void reportLost(uint64_t count);
    bool deliverPicture(const SourcePicture& picture, DmaBufMapping* dmaBuf, int64_t pts);
    void deliverFromClean(int64_t pts);
    void deliver(std::shared_ptr<FramePool::Frame> frame, int64_t pts, bool placeholder);
    bool wantsFrame();
    template <typename F> void updateStats(F&& f) {
        std::lock_guard lock(statsMutex);
        f(stats);
    }
};

// ---------------------------------------------------------------------------------------------
// Callbacks, on the PipeWire thread with the loop locked

namespace {

const pw_stream_events kStreamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = [](void* data, pw_stream_state old, pw_stream_state now, const char* error) {
        static_cast<PipeWireVideoStream::Impl*>(data)->onStateChanged(old, now, error);
    };
    events.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
        static_cast<PipeWireVideoStream::Impl*>(data)->onParamChanged(id, param);
    };
    events.process = [](void* data) { static_cast<PipeWireVideoStream::Impl*>(data)->onProcess(); };
    events.add_buffer = [](void* data, pw_buffer* buffer) {
        static_cast<PipeWireVideoStream::Impl*>(data)->onAddBuffer(buffer);
    };
    events.remove_buffer = [](void* data, pw_buffer* buffer) {
        static_cast<PipeWireVideoStream::Impl*>(data)->onRemoveBuffer(buffer);
    };
    return events;
}();

const pw_core_events kCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.done = [](void* data, uint32_t id, int seq) {
        static_cast<PipeWireVideoStream::Impl*>(data)->onCoreDone(id, seq);
    };
    events.error = [](void* data, uint32_t id, int, int res, const char* message) {
        static_cast<PipeWireVideoStream::Impl*>(data)->onCoreError(id, res, message);
    };
    return events;
}();

const pw_registry_events kRegistryEvents = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = [](void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
        static_cast<PipeWireVideoStream::Impl*>(data)->onGlobal(id, type, props);
    };
    events.global_remove = [](void* data, uint32_t id) {
        static_cast<PipeWireVideoStream::Impl*>(data)->onGlobalRemoved(id);
    };
    return events;
}();

const pw_link_events kLinkEvents = [] {
    pw_link_events events{};
    events.version = PW_VERSION_LINK_EVENTS;
    events.info = [](void* data, const pw_link_info* info) {
        auto* link = static_cast<LinkWatch*>(data);
        link->owner->onLinkInfo(*link, info);
    };
    return events;
}();

} // namespace

// Only the first cause is reported. A lost connection can raise a core error, a stream state
// change and a node removal in turn, and `ended` silences the later ones; `stopping` does the same
// for the disconnect that stop() brings about itself.
void PipeWireVideoStream::Impl::end(const Error& error) {
    if (ended || stopping)
        return;
    ended = true;
    if (!opened)
        startError = error.message; // open() is still waiting: it fails with this
    else
        sink->pipeWireEnded(error);
    // Wakes open(), which may be asleep waiting for a state that will no longer come.
    pw_thread_loop_signal(loop.get(), false);
}

void PipeWireVideoStream::Impl::onStateChanged(pw_stream_state, pw_stream_state now, const char* error) {
    const pw_stream_state before = state;
    state = now;
    if (now == PW_STREAM_STATE_ERROR) {
        end(Error::lumora(QStringLiteral("The screen stream failed: %1.")
                              .arg(error ? QString::fromUtf8(error) : QStringLiteral("unknown error"))));
        return;
    }
    if (now == PW_STREAM_STATE_UNCONNECTED && before != PW_STREAM_STATE_UNCONNECTED) {
        // The session manager drops a stream whose link failed, and the failure may still be on
        // its way to a link we have only just bound: after one round trip it has arrived.
        const int sync = links.empty() ? -1 : pw_core_sync(core.get(), PW_ID_CORE, 0);
        if (sync < 0)
            end(whyGone());
        else
            goneSync = sync;
        return;
    }
    if (now == PW_STREAM_STATE_STREAMING && firstFrameTimer && !firstFrameSent) {
        const auto grace =
            std::chrono::duration_cast<std::chrono::nanoseconds>(config.firstFrameGrace).count();
        timespec value{static_cast<time_t>(grace / 1'000'000'000), static_cast<long>(grace % 1'000'000'000)};
        pw_loop_update_timer(pw_thread_loop_get_loop(loop.get()), firstFrameTimer, &value, nullptr, false);
    }
    pw_thread_loop_signal(loop.get(), false);
}

void PipeWireVideoStream::Impl::onCoreDone(uint32_t id, int seq) {
    if (id == PW_ID_CORE && goneSync && seq == *goneSync)
        end(whyGone());
}

Error PipeWireVideoStream::Impl::whyGone() const {
    return linkFailure && !formatKnown ? noCommonFormat(*linkFailure) : streamGone();
}

void PipeWireVideoStream::Impl::onCoreError(uint32_t id, int res, const char* message) {
    // Errors on other proxies do not mean the connection is lost, so only those on the core itself
    // end the stream.
    if (id != PW_ID_CORE)
        return;
    const QString detail = message ? QString::fromUtf8(message) : QString::fromUtf8(spa_strerror(res));
    end(res == -EPIPE
            ? Error::lumora(QStringLiteral("The screen-sharing service (PipeWire) went away."))
            : Error::lumora(QStringLiteral("The screen-sharing service (PipeWire) failed: %1.").arg(detail)));
}

void PipeWireVideoStream::Impl::onGlobal(uint32_t id, const char* type, const spa_dict* props) {
    if (!props || !stream || std::strcmp(type, PW_TYPE_INTERFACE_Link) != 0)
        return;
    const char* input = spa_dict_lookup(props, PW_KEY_LINK_INPUT_NODE);
    const uint32_t ours = pw_stream_get_node_id(stream.get());
    if (!input || ours == SPA_ID_INVALID || std::strtoul(input, nullptr, 10) != ours)
        return;
    auto watch = std::make_unique<LinkWatch>();
    watch->owner = this;
    watch->id = id;
    watch->proxy.reset(static_cast<pw_proxy*>(
        pw_registry_bind(registry.get(), id, PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, 0)));
    if (!watch->proxy)
        return;
    pw_link_add_listener(reinterpret_cast<pw_link*>(watch->proxy.get()), &watch->listener, &kLinkEvents,
                         watch.get());
    links.push_back(std::move(watch));
}

void PipeWireVideoStream::Impl::onGlobalRemoved(uint32_t id) {
    const auto link = std::find_if(links.begin(), links.end(),
                                   [id](const std::unique_ptr<LinkWatch>& l) { return l->id == id; });
    if (link != links.end()) {
        // The session manager may remove a failed link before our bind of it is answered.
        if (!(*link)->negotiated && !linkFailure)
            linkFailure = QString();
        links.erase(link);
    }
    if (config.nodeID != PW_ID_ANY && id == config.nodeID)
        end(streamGone());
}

void PipeWireVideoStream::Impl::onLinkInfo(LinkWatch& link, const pw_link_info* info) {
    if (info->state >= PW_LINK_STATE_PAUSED)
        link.negotiated = true;
    if (info->state != PW_LINK_STATE_ERROR)
        return;
    linkFailure = info->error ? QString::fromUtf8(info->error) : QString();
    end(noCommonFormat(*linkFailure));
}

void PipeWireVideoStream::Impl::onParamChanged(uint32_t id, const spa_pod* param) {
    if (!param || id != SPA_PARAM_Format)
        return;
    uint32_t mediaType = 0;
    uint32_t mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
        mediaSubtype != SPA_MEDIA_SUBTYPE_raw)
        return;
    spa_video_info_raw parsed{};
    if (spa_format_video_raw_parse(param, &parsed) < 0)
        return;
    formatIsDmaBuf = (parsed.flags & SPA_VIDEO_FLAG_MODIFIER) != 0;
    // Only a producer that leaves its modifier optional gets here with another: the one we
    // offer is linear and mandatory. Read as rows, a tiled layout would be garbage.
    if (formatIsDmaBuf && (!config.allowDmaBuf || parsed.modifier != kLinearModifier)) {
        formatKnown = false;
        end(Error::lumora(
            QStringLiteral("The desktop sent the screen as GPU buffers in a memory layout Lumora "
                           "can't read (DRM format modifier 0x%1).")
                .arg(parsed.modifier, 16, 16, QLatin1Char('0'))));
        return;
    }
    format = parsed;
    formatKnown = true;
    sequence.restart();
    updateStats([&](Statistics& s) {
        ++s.formatChanges;
        s.sourceWidth = static_cast<int>(parsed.size.width);
        s.sourceHeight = static_cast<int>(parsed.size.height);
        s.dmaBuf = formatIsDmaBuf;
    });
    updateBufferParams();
}

void PipeWireVideoStream::Impl::updateBufferParams() {
    uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const int dataTypes =
        formatIsDmaBuf ? (1 << SPA_DATA_DmaBuf) : ((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr));
    std::vector<const spa_pod*> params;
    params.push_back(static_cast<const spa_pod*>(
        spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
                                   SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(kBuffersWanted, 1, 32),
                                   SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(dataTypes))));
    params.push_back(static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header)))));
    if (config.drawCursorFromMetadata) {
        params.push_back(static_cast<const spa_pod*>(
            spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
                                       SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
                                       SPA_POD_CHOICE_RANGE_Int(cursorMetaSize(64), cursorMetaSize(1),
                                                                cursorMetaSize(kCursorMetaSide)))));
    }
    pw_stream_update_params(stream.get(), params.data(), static_cast<uint32_t>(params.size()));
}

void PipeWireVideoStream::Impl::onAddBuffer(pw_buffer* buffer) {
    if (buffer->buffer->n_datas < 1 || buffer->buffer->datas[0].type != SPA_DATA_DmaBuf)
        return;
    std::unique_ptr<DmaBufMapping> mapping = DmaBufMapping::map(buffer->buffer->datas[0]);
    if (!mapping) {
        const QString why = QString::fromUtf8(strerror(errno));
        // We take DMA-BUFs only from producers with nothing else to offer: no way around this.
        end(Error::lumora(
            QStringLiteral("Couldn't read the screen's GPU buffers (mapping a DMA-BUF failed: %1).")
                .arg(why)));
        return;
    }
    buffer->user_data = mapping.get();
    dmaBufMappings.push_back(std::move(mapping));
}

void PipeWireVideoStream::Impl::onRemoveBuffer(pw_buffer* buffer) {
    auto* mapping = static_cast<DmaBufMapping*>(buffer->user_data);
    if (!mapping)
        return;
    buffer->user_data = nullptr;
    std::erase_if(dmaBufMappings,
                  [mapping](const std::unique_ptr<DmaBufMapping>& m) { return m.get() == mapping; });
}

// Updates the overlay from one buffer. Without cursor metadata the previous state stays, and an
// invalid cursor hides the pointer but keeps its image, so it can reappear without a new bitmap.
void PipeWireVideoStream::Impl::readCursor(spa_buffer* buffer) {
    auto* meta = static_cast<spa_meta_cursor*>(
        spa_buffer_find_meta_data(buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)));
    if (!meta)
        return;
    if (!spa_meta_cursor_is_valid(meta)) {
        cursor.setPosition(0, 0, false);
        return;
    }
    // An offset smaller than the header means no image came along: the pointer only moved and the
    // earlier bitmap still applies.
    if (meta->bitmap_offset >= sizeof(spa_meta_cursor)) {
        const auto* bitmap = SPA_PTROFF(meta, meta->bitmap_offset, const spa_meta_bitmap);
        const bool known = bitmap->format == SPA_VIDEO_FORMAT_RGBA || bitmap->format == SPA_VIDEO_FORMAT_BGRA;
        // An unknown format, an empty image or one above the side limit is skipped, yet the
        // position below is still updated, so the last accepted image keeps following the pointer.
        if (known && bitmap->offset >= sizeof(spa_meta_bitmap) && bitmap->size.width > 0 &&
            bitmap->size.width <= static_cast<uint32_t>(kCursorMetaSide) && bitmap->size.height > 0 &&
            bitmap->size.height <= static_cast<uint32_t>(kCursorMetaSide)) {
            cursor.setBitmap(SPA_PTROFF(bitmap, bitmap->offset, const uint8_t),
                             static_cast<int>(bitmap->size.width), static_cast<int>(bitmap->size.height),
                             bitmap->stride, bitmap->format == SPA_VIDEO_FORMAT_RGBA, meta->hotspot.x,
                             meta->hotspot.y);
        }
    }
    cursor.setPosition(meta->position.x, meta->position.y, true);
}

// Asked before a pool frame is taken, so an unwanted picture costs no copy. A refusal counts as a
// dropped frame but, unlike an exhausted pool, is not reported to the sink as lost.
bool PipeWireVideoStream::Impl::wantsFrame() {
    if (sink->pipeWireWantsFrame())
        return true;
    updateStats([](Statistics& s) { ++s.framesDropped; });
    return false;
}

void PipeWireVideoStream::Impl::deliver(std::shared_ptr<FramePool::Frame> frame, int64_t pts,
                                        bool placeholder) {
    // The first frame of either kind disarms the timer, so a placeholder can never follow a real
    // picture.
    if (!firstFrameSent) {
        firstFrameSent = true;
        if (firstFrameTimer)
            pw_loop_update_timer(pw_thread_loop_get_loop(loop.get()), firstFrameTimer, nullptr, nullptr,
                                 false);
        updateStats([&](Statistics& s) {
            s.placeholderSent = placeholder;
            if (!placeholder)
                s.firstFrameNanoseconds = HostClock::nowNanoseconds() - openedAt;
        });
    } else if (!placeholder) {
        // After a placeholder, the first real picture still has its delay recorded here. A
        // negative value means none has been recorded yet, so later frames leave it alone.
        updateStats([&](Statistics& s) {
            if (s.firstFrameNanoseconds < 0)
                s.firstFrameNanoseconds = HostClock::nowNanoseconds() - openedAt;
        });
    }
    Frame out;
    out.format =
        VideoFormat{kPixelFormatBGRA, config.outputWidth, config.outputHeight, config.outputWidth * 4};
    // The payload takes over this reference. The frame returns to the pool when the last holder
    // lets go, which in metadata mode includes lastFrame.
    out.payload = FramePool::payloadOf(std::move(frame));
    out.ptsNanoseconds = pts;
    out.placeholder = placeholder;
    updateStats([](Statistics& s) { ++s.framesDelivered; });
    sink->pipeWireFrame(out);
}

bool PipeWireVideoStream::Impl::deliverPicture(const SourcePicture& picture, DmaBufMapping* dmaBuf,
                                               int64_t pts) {
    if (!wantsFrame())
        return false;
    std::shared_ptr<FramePool::Frame> frame = pool->acquire();
    if (!frame) {
        updateStats([](Statistics& s) { ++s.framesDropped; });
        sink->pipeWireFrameLost();
        return false;
    }
    const int64_t copyStart = HostClock::nowNanoseconds();
    if (dmaBuf && !dmaBuf->beginRead()) {
        updateStats([](Statistics& s) { ++s.corruptBuffers; });
        return false;
    }
    PictureCopy::copyInto(picture, frame->data(), config.outputWidth, config.outputHeight);
    if (dmaBuf)
        dmaBuf->endRead();
    if (config.drawCursorFromMetadata) {
        cursor.drawKeepingUnder(frame->data(), config.outputWidth, config.outputHeight, picture.width,
                                picture.height);
        lastFrame = frame;
    }
    const int64_t copied = HostClock::nowNanoseconds() - copyStart;
    updateStats([&](Statistics& s) {
        s.copyNanosecondsTotal += copied;
        s.copyNanosecondsMax = std::max(s.copyNanosecondsMax, copied);
    });
    havePicture = true;
    deliver(std::move(frame), pts, false);
    return true;
}

// Makes a new frame when only the pointer changed. It copies lastFrame, puts back the pixels its
// cursor covered, then draws the cursor at its present place. This needs an earlier real picture,
// since the buffer that triggers it brings none.
void PipeWireVideoStream::Impl::deliverFromClean(int64_t pts) {
    if (!havePicture || !lastFrame || !wantsFrame())
        return;
    std::shared_ptr<FramePool::Frame> frame = pool->acquire();
    if (!frame) {
        updateStats([](Statistics& s) { ++s.framesDropped; });
        sink->pipeWireFrameLost();
        return;
    }
    // Frame rows are packed, so source and destination have the same size and stride and the copy
    // takes the unscaled path.
    const int rowBytes = config.outputWidth * 4;
    PictureCopy::copyInto(SourcePicture{lastFrame->data(), lastFrame->size(), config.outputWidth,
                                        config.outputHeight, rowBytes},
                          frame->data(), config.outputWidth, config.outputHeight);
    // Restoring has to come before drawing: drawKeepingUnder replaces the saved pixels, and the
    // old cursor would then stay in the picture as a trail.
    cursor.restoreUnder(frame->data(), config.outputWidth);
    cursor.drawKeepingUnder(frame->data(), config.outputWidth, config.outputHeight,
                            static_cast<int>(format.size.width), static_cast<int>(format.size.height));
    // The saved pixels now describe this frame, so lastFrame must move on with them; restoring
    // them into a copy of the older frame would paste in the wrong background.
    lastFrame = frame;
    deliver(std::move(frame), pts, false);
}

pw_buffer* PipeWireVideoStream::Impl::takeNewestBuffer() {
    // Only the newest picture matters: reading the older ones would only make us later still.
    pw_buffer* newest = nullptr;
    while (pw_buffer* next = pw_stream_dequeue_buffer(stream.get())) {
        noteSequence(*next->buffer);
        if (newest)
            supersede(newest);
        newest = next;
    }
    return newest;
}

void PipeWireVideoStream::Impl::noteSequence(const spa_buffer& buffer) {
    const spa_meta_header* header = headerOf(buffer);
    if (!header)
        return;
    const uint64_t missing = sequence.observe(header->seq);
    if (missing == 0)
        return;
    updateStats([missing](Statistics& s) { s.lostUpstream += static_cast<int64_t>(missing); });
    reportLost(missing);
}

// Pictures that never reached the sink. A sink that wanted none at the time has lost nothing
// (and counts its own refusals).
void PipeWireVideoStream::Impl::reportLost(uint64_t count) {
    if (!sink->pipeWireWantsFrame())
        return;
    for (uint64_t i = 0; i < count; ++i)
        sink->pipeWireFrameLost();
}

void PipeWireVideoStream::Impl::supersede(pw_buffer* older) {
    spa_buffer* buffer = older->buffer;
    const bool picture = formatKnown && buffer->n_datas >= 1 && !flaggedCorrupt(*buffer) &&
                         buffer->datas[0].chunk && buffer->datas[0].chunk->size > 0;
    // The bitmap comes only when the pointer's image changes, maybe on this very buffer.
    if (formatKnown && config.drawCursorFromMetadata)
        readCursor(buffer);
    pw_stream_queue_buffer(stream.get(), older);
    if (!picture)
        return;
    updateStats([](Statistics& s) {
        ++s.buffers;
        ++s.supersededBuffers;
    });
    reportLost(1);
}

void PipeWireVideoStream::Impl::onProcess() {
    pw_buffer* newest = takeNewestBuffer();
    if (!newest)
        return;
    const int64_t arrival = HostClock::nowNanoseconds();
    spa_buffer* buffer = newest->buffer;
    const auto requeue = [&] { pw_stream_queue_buffer(stream.get(), newest); };
    if (!formatKnown || buffer->n_datas < 1) {
        requeue();
        return;
    }

    const spa_meta_header* header = headerOf(*buffer);
    spa_data& data = buffer->datas[0];
    const bool corrupt = flaggedCorrupt(*buffer);
    if (config.drawCursorFromMetadata)
        readCursor(buffer);
    const std::optional<int64_t> producerTime =
        header && header->pts > 0 ? std::optional<int64_t>(header->pts) : std::nullopt;

    if (corrupt || !data.chunk || data.chunk->size == 0) {
        if (corrupt)
            updateStats([](Statistics& s) { ++s.corruptBuffers; });
        else {
            updateStats([](Statistics& s) { ++s.cursorOnlyBuffers; });
            if (config.drawCursorFromMetadata) // the pointer moved over an unchanged picture
                deliverFromClean(clock.map(producerTime, arrival));
        }
        requeue();
        return;
    }

    auto* dmaBuf = data.type == SPA_DATA_DmaBuf ? static_cast<DmaBufMapping*>(newest->user_data) : nullptr;
    const uint8_t* base = dmaBuf ? dmaBuf->data() : static_cast<const uint8_t*>(data.data);
    const uint32_t offset = data.chunk->offset;
    SourcePicture picture;
    picture.width = static_cast<int>(format.size.width);
    picture.height = static_cast<int>(format.size.height);
    picture.stride = PictureCopy::effectiveStride(data.chunk->stride, picture.width);
    picture.data = base ? base + offset : nullptr;
    picture.mappedBytes = data.maxsize > offset ? data.maxsize - offset : 0;
    if (!PictureCopy::fits(picture)) {
        updateStats([](Statistics& s) { ++s.corruptBuffers; });
        requeue();
        return;
    }
    updateStats([](Statistics& s) { ++s.buffers; });
    deliverPicture(picture, dmaBuf, clock.map(producerTime, arrival));
    requeue();
}

// Sends a black frame when streaming has begun but no picture came within the grace period, as can
// happen with a still screen. It does not ask wantsFrame(), and if the pool is empty it quietly
// gives up.
void PipeWireVideoStream::Impl::onFirstFrameTimer() {
    if (firstFrameSent || stopping || ended)
        return;
    std::shared_ptr<FramePool::Frame> frame = pool->acquire();
    if (!frame)
        return;
    uint8_t* pixels = frame->data();
    std::fill(pixels, pixels + frame->size(), 0);
    // Alpha is the fourth byte of each pixel, hence offsets 3, 7, 11 and so on.
    for (size_t i = 3; i < frame->size(); i += 4)
        pixels[i] = 0xff; // opaque black
    if (config.drawCursorFromMetadata) {
        // No cursor is drawn on the black frame, so pixels saved from another frame must not be
        // restored into a copy of it.
        cursor.forgetUnder();
        lastFrame = frame;
    }
    deliver(std::move(frame), clock.map(std::nullopt, HostClock::nowNanoseconds()), true);
}

// ---------------------------------------------------------------------------------------------
// Control

PipeWireVideoStream::PipeWireVideoStream(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl)) {}

PipeWireVideoStream::~PipeWireVideoStream() {
    stop();
}

namespace {

// Builds one format offer inside the caller's builder. The returned pod points into the builder's
// storage, so it is valid only as long as that storage.
const spa_pod* buildFormat(spa_pod_builder& builder, int frameRate, bool linearDmaBuf) {
    spa_pod_frame object;
    spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(
        &builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA), 0);
    if (linearDmaBuf) {
        // The mandatory flag keeps a producer that does not understand modifiers from accepting
        // this offer; it has to match the plain one instead.
        spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_modifier, SPA_POD_PROP_FLAG_MANDATORY);
        spa_pod_builder_long(&builder, static_cast<int64_t>(kLinearModifier));
    }
    const spa_rectangle defaultSize = SPA_RECTANGLE(1920, 1080);
    const spa_rectangle minSize = SPA_RECTANGLE(1, 1);
    const spa_rectangle maxSize = SPA_RECTANGLE(16384, 16384);
    const spa_fraction rate = SPA_FRACTION(static_cast<uint32_t>(frameRate), 1);
    const spa_fraction none = SPA_FRACTION(0, 1);
    const spa_fraction most = SPA_FRACTION(1000, 1);
    // A frame rate of 0/1 stands for a variable rate, with pictures sent as the screen changes.
    // The maximum is capped separately: a frameRate of 60 allows anything from 0/1 to 60/1.
    spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_size,
                        SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize),
                        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&none, &none, &most),
                        SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &none, &rate), 0);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object));
}

} // namespace

Result<std::unique_ptr<PipeWireVideoStream>> PipeWireVideoStream::open(const Config& config, Sink* sink) {
    if (config.outputWidth <= 0 || config.outputHeight <= 0 || !sink) {
        if (config.remoteFd >= 0)
            ::close(config.remoteFd);
        return Error::lumora(QStringLiteral("The screen stream needs a frame size."));
    }
    initPipeWireOnce();
    auto impl = std::make_unique<Impl>();
    impl->config = config;
    impl->sink = sink;
    impl->openedAt = HostClock::nowNanoseconds();
    const size_t frameBytes =
        static_cast<size_t>(config.outputWidth) * static_cast<size_t>(config.outputHeight) * 4;
    // In metadata mode the last frame stays held for the pointer's moves over a still picture.
    impl->pool = FramePool::create(frameBytes,
                                   std::max(2, config.poolFrames) + (config.drawCursorFromMetadata ? 1 : 0));
    impl->pool->reserve(kFramesMadeAtOpen);

    impl->loop.reset(pw_thread_loop_new("lumora.pipewire", nullptr));
    if (!impl->loop) {
        if (config.remoteFd >= 0)
            ::close(config.remoteFd);
        return Error::lumora(QStringLiteral("Couldn't start the screen stream's thread (PipeWire)."));
    }
    Impl* self = impl.get();
    pw_thread_loop_lock(self->loop.get());
    const auto fail = [&](const QString& message) -> Result<std::unique_ptr<PipeWireVideoStream>> {
        self->stopping = true;
        pw_thread_loop_unlock(self->loop.get());
        pw_thread_loop_stop(self->loop.get());
        return Error::lumora(message);
    };
    if (pw_thread_loop_start(self->loop.get()) < 0) {
        if (config.remoteFd >= 0)
            ::close(config.remoteFd);
        return fail(QStringLiteral("Couldn't start the screen stream's thread (PipeWire)."));
    }
    self->context.reset(pw_context_new(pw_thread_loop_get_loop(self->loop.get()), nullptr, 0));
    if (!self->context) {
        if (config.remoteFd >= 0)
            ::close(config.remoteFd);
        return fail(QStringLiteral("Couldn't set up PipeWire for the screen stream."));
    }
    self->core.reset(config.remoteFd >= 0
                         ? pw_context_connect_fd(self->context.get(), config.remoteFd, nullptr, 0)
                         : pw_context_connect(self->context.get(), nullptr, 0));
    if (!self->core)
        return fail(QStringLiteral("Couldn't connect to the screen-sharing service (PipeWire): %1.")
                        .arg(QString::fromUtf8(strerror(errno))));
    pw_core_add_listener(self->core.get(), &self->coreListener, &kCoreEvents, self);
    self->registry.reset(pw_core_get_registry(self->core.get(), PW_VERSION_REGISTRY, 0));
    if (self->registry)
        pw_registry_add_listener(self->registry.get(), &self->registryListener, &kRegistryEvents, self);

    self->stream.reset(pw_stream_new(self->core.get(), "Lumora screen",
                                     pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                       "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr)));
    if (!self->stream)
        return fail(QStringLiteral("Couldn't create the screen stream (PipeWire)."));
    pw_stream_add_listener(self->stream.get(), &self->streamListener, &kStreamEvents, self);
    self->firstFrameTimer = pw_loop_add_timer(
        pw_thread_loop_get_loop(self->loop.get()),
        [](void* data, uint64_t) { static_cast<Impl*>(data)->onFirstFrameTimer(); }, self);

    uint8_t storage[2048];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    // Shared memory first: PipeWire settles on the first of our formats the producer offers
    // too, and for a copy by the CPU shared memory is the cheaper, mapped once and cached. A
    // linear DMA-BUF, synced around every read and often write-combined GPU memory the CPU
    // reads slowly, is for producers with nothing else.
    std::vector<const spa_pod*> formats;
    formats.push_back(buildFormat(builder, config.frameRate, false));
    if (config.allowDmaBuf)
        formats.push_back(buildFormat(builder, config.frameRate, true));
    const int connected = pw_stream_connect(self->stream.get(), PW_DIRECTION_INPUT, config.nodeID,
                                            static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT |
                                                                         PW_STREAM_FLAG_MAP_BUFFERS |
                                                                         PW_STREAM_FLAG_DONT_RECONNECT),
                                            formats.data(), static_cast<uint32_t>(formats.size()));
    if (connected < 0)
        return fail(QStringLiteral("Couldn't connect the screen stream (PipeWire): %1.")
                        .arg(QString::fromUtf8(spa_strerror(connected))));

    timespec deadline{};
    pw_thread_loop_get_time(
        self->loop.get(), &deadline,
        std::chrono::duration_cast<std::chrono::nanoseconds>(config.startTimeout).count());
    while (self->state != PW_STREAM_STATE_STREAMING && !self->startError) {
        if (pw_thread_loop_timed_wait_full(self->loop.get(), &deadline) == -ETIMEDOUT)
            break;
    }
    if (self->startError)
        return fail(*self->startError);
    if (self->state != PW_STREAM_STATE_STREAMING)
        return fail(QStringLiteral("The screen stream did not start within %1 seconds (PipeWire).")
                        .arg(std::chrono::duration_cast<std::chrono::seconds>(config.startTimeout).count()));
    self->opened = true;
    pw_thread_loop_unlock(self->loop.get());
    return std::unique_ptr<PipeWireVideoStream>(new PipeWireVideoStream(std::move(impl)));
}

std::optional<Error> PipeWireVideoStream::checkDaemon() {
    initPipeWireOnce();
    const std::unique_ptr<pw_loop, LoopDeleter> loop(pw_loop_new(nullptr));
    const std::unique_ptr<pw_context, ContextDeleter> context(loop ? pw_context_new(loop.get(), nullptr, 0)
                                                                   : nullptr);
    if (!context)
        return std::nullopt; // nothing known about the daemon: the start will tell
    const std::unique_ptr<pw_core, CoreDeleter> core(pw_context_connect(context.get(), nullptr, 0));
    if (core)
        return std::nullopt;
    const int why = errno;
    return Error::lumora(
        QStringLiteral("The desktop's screen-sharing service (PipeWire) isn't running (%1), so the screen "
                       "can't be recorded. Once it runs again (logging out and back in restarts it), "
                       "start the recording again.")
            .arg(QString::fromUtf8(strerror(why))));
}

void PipeWireVideoStream::stop() {
    if (!m_impl || !m_impl->loop)
        return;
    pw_thread_loop_lock(m_impl->loop.get());
    m_impl->stopping = true;
    if (m_impl->stream)
        pw_stream_disconnect(m_impl->stream.get());
    pw_thread_loop_unlock(m_impl->loop.get());
    pw_thread_loop_stop(m_impl->loop.get());
    // The loop's thread has ended: the rest is torn down here, in reverse order of making.
    if (m_impl->firstFrameTimer)
        pw_loop_destroy_source(pw_thread_loop_get_loop(m_impl->loop.get()), m_impl->firstFrameTimer);
    m_impl->firstFrameTimer = nullptr;
    m_impl->stream.reset();
    m_impl->links.clear();
    m_impl->registry.reset();
    m_impl->core.reset();
    m_impl->context.reset();
    m_impl->loop.reset();
}

// Returns a copy taken under the statistics mutex alone, so it works from other threads without
// holding up the loop, and still works after stop(), which keeps m_impl.
PipeWireVideoStream::Statistics PipeWireVideoStream::statistics() const {
    std::lock_guard lock(m_impl->statsMutex);
    return m_impl->stats;
}
