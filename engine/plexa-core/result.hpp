/*
 * Carries either a result or an error out of engine calls, so that failures travel as return
 * values and not as exceptions. In the fallback, ok_ records which of the two an object holds, and
 * each accessor, copy and destructor relies on it. A function returns a plain value for success or
 * wraps the error in unexpected; the caller tests the object before it reads either side.
 */
#pragma once
// plexa::expected / plexa::unexpected: std::expected where the standard library has it.
// The fuzz build uses clang 14, whose concepts level hides libstdc++'s <expected>; there a
// minimal stand-in with the same interface takes its place, so engine code is written once.
#include <version>

#if defined(__cpp_lib_expected)
#include <expected>
namespace plexa {
using std::expected;
using std::unexpected;
} // namespace plexa
#else
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace plexa {

template <class E> class unexpected {
public:
    template <class U = E>
        requires std::is_constructible_v<E, U>
    explicit unexpected(U&& e) : e_(std::forward<U>(e)) {}
    const E& error() const& { return e_; }
    E& error() & { return e_; }
    E&& error() && { return std::move(e_); }

private:
    E e_;
};
// Deduces E from a by-value parameter, so unexpected(SceneError) gives unexpected<SceneError>,
// while a string literal gives unexpected<const char*>.
template <class E> unexpected(E) -> unexpected<E>;

struct bad_expected_access : std::logic_error {
    bad_expected_access() : std::logic_error("bad expected access") {}
};

template <class T, class E> class expected {
public:
    using value_type = T;
    using error_type = E;

    expected() requires std::is_default_constructible_v<T> : ok_(true) { new (&v_) T(); }
    // The constraints keep this greedy template away from expected itself, which belongs to the
    // copy and move constructors, and from unexpected<E>, which must set ok_ to false.
    template <class U = T>
        requires(std::is_constructible_v<T, U> && !std::is_same_v<std::remove_cvref_t<U>, expected> &&
                 !std::is_same_v<std::remove_cvref_t<U>, unexpected<E>>)
    expected(U&& v) : ok_(true) { new (&v_) T(std::forward<U>(v)); }
    template <class G> expected(const unexpected<G>& u) : ok_(false) { new (&e_) E(u.error()); }
    template <class G> expected(unexpected<G>&& u) : ok_(false) { new (&e_) E(std::move(u).error()); }
    expected(const expected& o) : ok_(o.ok_) {
        if (ok_) new (&v_) T(o.v_); else new (&e_) E(o.e_);
    }
    expected(expected&& o) noexcept : ok_(o.ok_) {
        if (ok_) new (&v_) T(std::move(o.v_)); else new (&e_) E(std::move(o.e_));
    }
    expected& operator=(const expected& o) {
        // destroy() picks the member to end by the old ok_, so it has to run before ok_ is
        // overwritten. The self test is needed because destroy() would otherwise end the very
        // object about to be copied.
        if (this != &o) { destroy(); ok_ = o.ok_; if (ok_) new (&v_) T(o.v_); else new (&e_) E(o.e_); }
        return *this;
    }
    expected& operator=(expected&& o) noexcept {
        if (this != &o) {
            destroy(); ok_ = o.ok_;
            if (ok_) new (&v_) T(std::move(o.v_)); else new (&e_) E(std::move(o.e_));
        }
        return *this;
    }
    ~expected() { destroy(); }

    bool has_value() const { return ok_; }
    explicit operator bool() const { return ok_; }
    T& value() & { check(); return v_; }
    const T& value() const& { check(); return v_; }
    T&& value() && { check(); return std::move(v_); }
    T& operator*() & { return v_; }
    // Unlike value(), the dereference operators and error() do not test ok_; the caller must have
    // done so, since reading the other union member is undefined.
    const T& operator*() const& { return v_; }
    T&& operator*() && { return std::move(v_); }
    T* operator->() { return &v_; }
    const T* operator->() const { return &v_; }
    E& error() & { return e_; }
    const E& error() const& { return e_; }
    E&& error() && { return std::move(e_); }
    template <class U> T value_or(U&& d) const& { return ok_ ? v_ : static_cast<T>(std::forward<U>(d)); }

private:
    void check() const { if (!ok_) throw bad_expected_access(); }
    void destroy() { if (ok_) v_.~T(); else e_.~E(); }
    bool ok_;
    // Exactly one member is alive at a time. The union neither constructs nor destroys it, hence
    // the placement new in the constructors and the explicit call in destroy().
    union { T v_; E e_; };
};

template <class E> class expected<void, E> {
public:
    using value_type = void;
    using error_type = E;
    // This is what "return {};" produces in a function that returns expected<void, E>: success.
    expected() : ok_(true) {}
    template <class G> expected(const unexpected<G>& u) : ok_(false), e_(u.error()) {}
    template <class G> expected(unexpected<G>&& u) : ok_(false), e_(std::move(u).error()) {}
    bool has_value() const { return ok_; }
    explicit operator bool() const { return ok_; }
    void value() const { if (!ok_) throw bad_expected_access(); }
    void operator*() const {}
    E& error() & { return e_; }
    const E& error() const& { return e_; }
    E&& error() && { return std::move(e_); }

private:
    bool ok_;
    // Not a union here: e_ also exists on success, value-initialized, so E must be default
    // constructible and the compiler's own copy and move suffice.
    E e_{};
};

} // namespace plexa
#endif
