#pragma once

#include "platform/export/ExportRequest.h"
#include "platform/export/ExportSession.h"

#include <memory>

// Makes export sessions; the review window holds one of these.
class MovieExporter {
public:
    virtual ~MovieExporter() = default;
    // A session for the request, not started yet; null when no session can be made.
    virtual std::unique_ptr<ExportSession> makeSession(const ExportRequest& request) = 0;
};
