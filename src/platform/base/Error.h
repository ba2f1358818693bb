#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <variant>

// What a caller may do about a failure besides showing it. A kind exists only because some
// caller acts on it; every other failure is General.
enum class ErrorKind {
    General,
    // Another running Lumora holds the single-instance name, or is claiming it right now.
    HeldElsewhere,
    // The file system refused (no room, no permission, an I/O fault), not the file's contents:
    // the same step may work later.
    FileSystem,
    // The disk had no room (a full disk, a quota): a FileSystem failure that a step which needs
    // little room can be retried for as soon as some is freed.
    NoRoom,
    // The display could not be captured (the capture service refused): worth a word on what
    // this session's capture needs.
    Capture,
};

// A failure the user can be told about: `message` is the text shown in an alert.
struct Error {
    ErrorKind kind = ErrorKind::General;
    QString message;

    const QString& localizedDescription() const { return message; }

    static Error lumora(const QString& message) { return Error{ErrorKind::General, message}; }
    static Error of(ErrorKind kind, const QString& message) { return Error{kind, message}; }

    friend bool operator==(const Error&, const Error&) = default;
};

// A value or the error that prevented it; ignoring one is a mistake the compiler points out.
template <typename T>
class [[nodiscard]] Result final {
public:
    Result(T value) : m_value(std::move(value)) {}
    Result(Error error) : m_value(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(m_value); }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<T>(m_value); }
    const T& value() const { return std::get<T>(m_value); }
    T* operator->() { return &value(); }
    const Error& error() const { return std::get<Error>(m_value); }

private:
    std::variant<T, Error> m_value;
};
