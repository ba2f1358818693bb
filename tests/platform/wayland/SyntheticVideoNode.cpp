#include "SyntheticVideoNode.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>

#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <ctime>

namespace {

// Monotonic time in nanoseconds: 2 s and 5 ns give 2,000,000,005. The seconds are widened to 64
// bits before the multiplication, since the product outgrows 32 bits from 3 s on.
int64_t hostNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

} // namespace

struct SyntheticVideoNode::Impl {
    Config config;
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    spa_source* timer = nullptr;
    int64_t startedAt = 0;

    // Loop thread (with the lock held from outside).
    int width = 0;
    int height = 0;
    uint32_t next = 0;
    bool formatIsDmaBuf = false;

    std::atomic<uint32_t> node{0};
    std::atomic<bool> dmaBufBuffers{false};
    mutable std::mutex sentMutex; // guards sentFrames and ticksWithoutBuffer
    std::condition_variable ticked;
    std::vector<Sent> sentFrames;
    int ticksWithoutBuffer = 0;

    int stride() const { return width * 4 + config.padding; }
    uint32_t bufferSize() const { return uint32_t(config.chunkOffset + stride() * height); }

    // The formats on offer, DMA-BUF first; the builder's storage must outlive their use.
    std::vector<const spa_pod*> formats(spa_pod_builder& b) const {
        std::vector<const spa_pod*> offers;
        if (config.dmaBuf)
            offers.push_back(format(b, &*config.dmaBuf));
        if (config.sharedMemory)
            offers.push_back(format(b, nullptr));
        return offers;
    }

    const spa_pod* format(spa_pod_builder& b, const Config::DmaBufOffer* dmaBuf) const {
        const spa_rectangle size = SPA_RECTANGLE(uint32_t(width), uint32_t(height));
        const spa_fraction rate = SPA_FRACTION(uint32_t(config.framesPerSecond), 1);
        spa_pod_frame object;
        spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
        spa_pod_builder_add(&b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                            SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                            SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size,
                            SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate), 0);
        if (dmaBuf) {
            spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_modifier,
                                 dmaBuf->mandatory ? SPA_POD_PROP_FLAG_MANDATORY : 0);
            spa_pod_builder_long(&b, int64_t(dmaBuf->modifier));
        }
        return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
    }

    void announceFormat() {
        uint8_t storage[2048];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
        std::vector<const spa_pod*> params = formats(b);
        pw_stream_update_params(stream, params.data(), uint32_t(params.size()));
    }

    void onParamChanged(uint32_t id, const spa_pod* param) {
        if (id != SPA_PARAM_Format || !param)
            return;
        formatIsDmaBuf = spa_pod_find_prop(param, nullptr, SPA_FORMAT_VIDEO_modifier) != nullptr;
        uint8_t storage[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
        const int type = formatIsDmaBuf                   ? (1 << SPA_DATA_DmaBuf)
                         : config.memory == Memory::MemFd ? (1 << SPA_DATA_MemFd)
                                                          : (1 << SPA_DATA_MemPtr);
        const spa_pod* params[2] = {
            static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
                SPA_POD_CHOICE_RANGE_Int(6, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
                SPA_PARAM_BUFFERS_size, SPA_POD_Int(int(bufferSize())), SPA_PARAM_BUFFERS_stride,
                SPA_POD_Int(stride()), SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(type))),
            static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header)))),
        };
        pw_stream_update_params(stream, params, 2);
    }

    // Only when the node offers DMA-BUFs does it allocate (PW_STREAM_FLAG_ALLOC_BUFFERS), as a
    // compositor does; the type field holds the types the link allows until one is chosen here.
    void onAddBuffer(pw_buffer* buffer) {
        if (!config.dmaBuf)
            return; // PipeWire allocated and mapped it
        spa_data& d = buffer->buffer->datas[0];
        const uint32_t size = bufferSize();
        int fd = -1;
        void* mapped = allocate(config.dmaBuf->mappable || !formatIsDmaBuf, size, fd);
        if (mapped == MAP_FAILED) {
            if (fd >= 0)
                close(fd);
            return;
        }
        d.type = formatIsDmaBuf ? SPA_DATA_DmaBuf : SPA_DATA_MemFd;
        d.flags = SPA_DATA_FLAG_READWRITE;
        d.fd = fd;
        d.mapoffset = 0;
        d.maxsize = size;
        d.data = mapped;
        buffer->user_data = this; // ours to free
        dmaBufBuffers = formatIsDmaBuf;
    }

    // The picture's memory, and in `fd` what the consumer gets for it. An unmappable buffer keeps
    // the picture in memory of the node's own and passes an eventfd, which mmap refuses.
    static void* allocate(bool mappable, uint32_t size, int& fd) {
        fd = mappable ? memfd_create("synthetic-screen", MFD_CLOEXEC) : eventfd(0, EFD_CLOEXEC);
        if (fd < 0)
            return MAP_FAILED;
        if (!mappable)
            return mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return ftruncate(fd, size) == 0 ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                                        : MAP_FAILED;
    }

    void onRemoveBuffer(pw_buffer* buffer) {
        if (buffer->user_data != this)
            return;
        spa_data& d = buffer->buffer->datas[0];
        munmap(d.data, d.maxsize);
        close(int(d.fd));
        d.data = nullptr;
        d.fd = -1;
    }

    void onProcess() {
        pw_buffer* buffer = pw_stream_dequeue_buffer(stream);
        if (!buffer) {
            std::lock_guard lock(sentMutex);
            ++ticksWithoutBuffer;
            ticked.notify_all();
            return;
        }
        spa_data& d = buffer->buffer->datas[0];
        const int s = stride();
        if (!d.data || d.maxsize < bufferSize()) {
            pw_stream_queue_buffer(stream, buffer);
            return;
        }
        const uint32_t index = next++;
        auto* bytes = static_cast<uint8_t*>(d.data) + config.chunkOffset;
        for (int y = 0; y < height; ++y) {
            uint8_t* row = bytes + size_t(y) * s;
            for (int x = 0; x < width; ++x) {
                row[x * 4 + 0] = uint8_t(index & 0xff);
                row[x * 4 + 1] = uint8_t(index >> 8);
                row[x * 4 + 2] = uint8_t(y & 0xff);
                row[x * 4 + 3] = 0xff;
            }
            std::memset(row + width * 4, 0xEE, size_t(config.padding));
        }
        d.chunk->offset = uint32_t(config.chunkOffset);
        d.chunk->size = uint32_t(s * height);
        d.chunk->stride = config.chunkStrideZero ? 0 : s;
        const int64_t now = hostNow();
        int64_t pts = 0;
        if (auto* h = static_cast<spa_meta_header*>(
                spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
            pts = config.clock == Clock::Host          ? now
                  : config.clock == Clock::OwnFromZero ? now - startedAt + 1
                                                       : 0;
            h->pts = pts;
            h->flags = 0;
            h->seq = config.numbered ? index : 0;
        }
        pw_stream_queue_buffer(stream, buffer);
        std::lock_guard lock(sentMutex);
        sentFrames.push_back({index, pts, now});
        ticked.notify_all();
    }

    // The stream drives its own graph, so pictures come at the timer's pace. A still node lets the
    // ticks pass: it negotiates and connects like the others but paints nothing.
    void onTimer() {
        if (!config.still)
            pw_stream_trigger_process(stream);
    }
};

namespace {

const pw_stream_events kEvents = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
        static_cast<SyntheticVideoNode::Impl*>(data)->onParamChanged(id, param);
    };
    e.process = [](void* data) { static_cast<SyntheticVideoNode::Impl*>(data)->onProcess(); };
    e.add_buffer = [](void* data, pw_buffer* buffer) {
        static_cast<SyntheticVideoNode::Impl*>(data)->onAddBuffer(buffer);
    };
    e.remove_buffer = [](void* data, pw_buffer* buffer) {
        static_cast<SyntheticVideoNode::Impl*>(data)->onRemoveBuffer(buffer);
    };
    e.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char*) {
        auto* impl = static_cast<SyntheticVideoNode::Impl*>(data);
        if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING)
            impl->node = pw_stream_get_node_id(impl->stream);
    };
    return e;
}();

} // namespace

SyntheticVideoNode::SyntheticVideoNode(Config config)
    : m_impl(std::make_unique<Impl>()) {
    pw_init(nullptr, nullptr);
    Impl& i = *m_impl;
    i.config = config;
    i.width = config.width;
    i.height = config.height;
    i.startedAt = hostNow();
    i.loop = pw_thread_loop_new("synthetic-node", nullptr);
    pw_thread_loop_lock(i.loop);
    pw_thread_loop_start(i.loop);
    i.context = pw_context_new(pw_thread_loop_get_loop(i.loop), nullptr, 0);
    i.core = pw_context_connect(i.context, nullptr, 0);
    i.stream = pw_stream_new(i.core, "synthetic screen",
                             pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE, "Video",
                                               PW_KEY_MEDIA_CATEGORY, "Source", nullptr));
    pw_stream_add_listener(i.stream, &i.listener, &kEvents, &i);

    uint8_t storage[2048];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    std::vector<const spa_pod*> params = i.formats(b);
    const auto flags = PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS |
                       (config.dmaBuf ? PW_STREAM_FLAG_ALLOC_BUFFERS : PW_STREAM_FLAG_NONE);
    pw_stream_connect(i.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, static_cast<pw_stream_flags>(flags),
                      params.data(), uint32_t(params.size()));

    i.timer = pw_loop_add_timer(
        pw_thread_loop_get_loop(i.loop), [](void* data, uint64_t) { static_cast<Impl*>(data)->onTimer(); },
        &i);
    const long interval = 1'000'000'000L / config.framesPerSecond;
    timespec first{0, interval};
    timespec every{0, interval};
    pw_loop_update_timer(pw_thread_loop_get_loop(i.loop), i.timer, &first, &every, false);
    pw_thread_loop_unlock(i.loop);
}

SyntheticVideoNode::~SyntheticVideoNode() {
    Impl& i = *m_impl;
    // The order matters: stream and timer go first, under the lock; the thread is stopped with the
    // lock released, since it may need it to finish; the loop goes last because the context was
    // built on it.
    destroy();
    pw_thread_loop_stop(i.loop);
    if (i.timer)
        pw_loop_destroy_source(pw_thread_loop_get_loop(i.loop), i.timer);
    if (i.core)
        pw_core_disconnect(i.core);
    pw_context_destroy(i.context);
    pw_thread_loop_destroy(i.loop);
}

uint32_t SyntheticVideoNode::nodeID() const {
    return m_impl->node;
}

int SyntheticVideoNode::framesSent() const {
    std::lock_guard lock(m_impl->sentMutex);
    return int(m_impl->sentFrames.size());
}

int SyntheticVideoNode::ticksWithoutBuffer() const {
    std::lock_guard lock(m_impl->sentMutex);
    return m_impl->ticksWithoutBuffer;
}

bool SyntheticVideoNode::waitForTick(const std::function<bool(int sent, int withoutBuffer)>& condition,
                                     std::chrono::milliseconds deadline) {
    std::unique_lock lock(m_impl->sentMutex);
    return m_impl->ticked.wait_for(lock, deadline, [&] {
        return condition(int(m_impl->sentFrames.size()), m_impl->ticksWithoutBuffer);
    });
}

bool SyntheticVideoNode::sendsDmaBuf() const {
    return m_impl->dmaBufBuffers;
}

std::vector<SyntheticVideoNode::Sent> SyntheticVideoNode::sent() const {
    std::lock_guard lock(m_impl->sentMutex);
    return m_impl->sentFrames;
}

// Size and offer change under one lock, so no picture is painted between them. It needs the
// stream, so call it before destroy().
void SyntheticVideoNode::resize(int width, int height) {
    pw_thread_loop_lock(m_impl->loop);
    m_impl->width = width;
    m_impl->height = height;
    m_impl->announceFormat();
    pw_thread_loop_unlock(m_impl->loop);
}

// May be called again, as the destructor does after a test has: the pointers are cleared. Stream
// and timer go under one lock, so no tick can trigger a stream that is gone.
void SyntheticVideoNode::destroy() {
    pw_thread_loop_lock(m_impl->loop);
    if (m_impl->stream) {
        pw_stream_destroy(m_impl->stream);
        m_impl->stream = nullptr;
    }
    if (m_impl->timer) {
        pw_loop_destroy_source(pw_thread_loop_get_loop(m_impl->loop), m_impl->timer);
        m_impl->timer = nullptr;
    }
    pw_thread_loop_unlock(m_impl->loop);
}
