#pragma once

#include "platform/base/Error.h"

#include <QString>

// Errors of the movie writer, worded for the person who is recording. `code` arguments are
// FFmpeg error codes (negative errno values or AVERROR tags).
namespace WriterErrors {

// The destination file could not be created or opened.
Error cannotCreate(const QString& path, int code);
// Writing to the file failed while recording or finishing ("The disk is full…" and the like).
Error cannotWrite(const QString& path, int code);
// An encoder failed; `what` names the track ("video", "microphone audio").
Error encoderFailed(const QString& what, int code);
Error encoderMissing(const QString& encoderName);
Error other(const QString& message);

} // namespace WriterErrors
