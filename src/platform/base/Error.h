#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <variant>

// A failure the user can be told about: `message` is the text shown in an alert.
// Lumora's own errors use the domain "Lumora" and code 1; errors of the platform
// layer carry a domain naming the service ("X11", "PulseAudio", "FFmpeg", "POSIX").
struct Error {
    QString domain;
    int code = 0;
    QString message;

    const QString& localizedDescription() const { return message; }

    static Error lumora(const QString& message) { return Error{QStringLiteral("Lumora"), 1, message}; }
    static Error of(const QString& domain, int code, const QString& message) { return Error{domain, code, message}; }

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
