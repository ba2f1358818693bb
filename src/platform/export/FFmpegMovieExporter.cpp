/*
 * Each call hands the caller a new FFmpegExportSession built from the request.
 */
#include "platform/export/FFmpegMovieExporter.h"

#include "platform/export/FFmpegExportSession.h"

std::unique_ptr<ExportSession> FFmpegMovieExporter::makeSession(const ExportRequest& request) {
    return std::make_unique<FFmpegExportSession>(request);
}
