#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace md {

// Outcome of an operation that returns nothing: ok, or an error text for the operator.
class [[nodiscard]] Status final
{
public:
    static Status success() { return Status(); }
    static Status failure(QString error) { return Status(std::move(error)); }
    // A failure whose effect is not known: the answer to a commit was lost on the way, and the
    // server may have made it durable. The caller finds out before it tells anyone anything.
    static Status unsettled(QString error)
    {
        Status s(std::move(error));
        s.m_unsettled = true;
        return s;
    }

    bool ok() const { return !m_failed; }
    bool unsettled() const { return m_unsettled; }
    explicit operator bool() const { return ok(); }
    const QString &error() const { return m_error; }

private:
    Status() = default;
    explicit Status(QString error) : m_error(std::move(error)), m_failed(true) {}

    QString m_error;
    bool m_failed = false;
    bool m_unsettled = false;
};

// A value, or the error text that explains why there is none.
template <typename T>
class [[nodiscard]] Expected final
{
public:
    Expected(T value) : m_value(std::move(value)) {}
    Expected(Status failure) : m_error(failure.error())
    {
        if (m_error.isEmpty())
            m_error = QStringLiteral("unknown error");
    }

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }
    const T &value() const & { return *m_value; }
    T &value() & { return *m_value; }
    T &&value() && { return std::move(*m_value); }
    const T &operator*() const & { return *m_value; }
    const T *operator->() const { return &*m_value; }
    T valueOr(T fallback) const { return m_value ? *m_value : std::move(fallback); }
    const QString &error() const { return m_error; }
    Status status() const { return ok() ? Status::success() : Status::failure(m_error); }

private:
    std::optional<T> m_value;
    QString m_error;
};

} // namespace md
