#pragma once

#include <QString>

#include <type_traits>
#include <utility>
#include <variant>

// Why something could not be done, in words for a message ("the output
// folder refuses the file", or the system's own reason). A function that
// fails returns Failure{reason} where its Result is expected.
struct Failure {
    QString reason;
};

// What a step that may fail gives back: its value, or the reason it failed.
// Shaped as std::expected is, of which it keeps only what this program
// uses: has_value() (or the test of the Result itself), value() with * and
// -> on success, reason() on failure. Asking a failure for its value throws
// std::bad_variant_access; a success's reason is empty, so that a check can
// word its message before it knows which it got.
template <typename T>
class [[nodiscard]] Result
{
public:
    template <typename U = T>
        requires(std::is_constructible_v<T, U> && !std::is_same_v<std::remove_cvref_t<U>, Result>
                 && !std::is_same_v<std::remove_cvref_t<U>, Failure>)
    explicit(!std::is_convertible_v<U, T>) Result(U &&value) : m_state(std::in_place_index<0>, std::forward<U>(value))
    {
    }
    Result(Failure failure) : m_state(std::in_place_index<1>, std::move(failure)) {}

    bool has_value() const { return m_state.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T &value() & { return std::get<0>(m_state); }
    const T &value() const & { return std::get<0>(m_state); }
    T &&value() && { return std::get<0>(std::move(m_state)); }
    T &operator*() & { return value(); }
    const T &operator*() const & { return value(); }
    T &&operator*() && { return std::move(*this).value(); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }

    QString reason() const { return has_value() ? QString() : std::get<1>(m_state).reason; }

private:
    std::variant<T, Failure> m_state;
};

// Success, or the reason of a failure.
template <>
class [[nodiscard]] Result<void>
{
public:
    Result() = default;
    Result(Failure failure) : m_state(std::in_place_index<1>, std::move(failure)) {}

    bool has_value() const { return m_state.index() == 0; }
    explicit operator bool() const { return has_value(); }

    QString reason() const { return has_value() ? QString() : std::get<1>(m_state).reason; }

private:
    std::variant<std::monostate, Failure> m_state;
};
