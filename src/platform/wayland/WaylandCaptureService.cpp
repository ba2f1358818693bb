#include "platform/wayland/WaylandCaptureService.h"

#include "platform/wayland/ScreenCastClient.h"
#include "platform/wayland/WaylandCaptureStream.h"

WaylandCaptureService::WaylandCaptureService(Parts parts)
    : m_parts(std::move(parts)) {}

Result<ShareableContent> WaylandCaptureService::shareableContent(bool, bool) {
    ShareableContent content;
    // Without a displays function the list stays empty and the call still succeeds.
    if (m_parts.displays)
        content.displays = m_parts.displays();
    return content;
}

void WaylandCaptureService::interruptStarts() {
    if (m_parts.portal)
        m_parts.portal->interruptPending();
}

std::unique_ptr<CaptureStream> WaylandCaptureService::makeStream(const ContentFilter& filter,
                                                                 const StreamConfiguration& config,
                                                                 StreamDelegate* delegate) {
    WaylandCaptureStream::Parts parts{m_parts.portal,          m_parts.tokens,    m_parts.displays,
                                      m_parts.audio,           m_parts.firstFrameGrace,
                                      m_parts.consented,       m_parts.checkDaemon, m_parts.placesAreReal};
    return std::make_unique<WaylandCaptureStream>(std::move(parts), filter, config, delegate);
}
