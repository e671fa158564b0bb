/*
 * Stores a short run of elements inside the object itself and switches to one heap block when it
 * outgrows that space. Growth goes through reserve, which moves the elements across, and additions
 * through emplace_back. Cleaning up takes two steps in a fixed order: clear ends the elements,
 * then release frees the block and points back at the inline buffer. Moves use take, which expects
 * that clean state.
 */
#pragma once
// SmallVector<T, N>: a vector that holds up to N elements inline and moves to the heap beyond.
// Faces keep their corners (4) and tags (2) here so that triangles and quads with one or two
// tags cost no allocation of their own.
#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <utility>

namespace plexa {

// data_ points at buf_ or at a heap block of cap_ elements, and exactly the first size_ slots hold
// live objects. Since data_ may point into the object itself, a bytewise copy would be wrong.
// Growth invalidates pointers and iterators; a move keeps element addresses only when the source
// was on the heap.
template <class T, std::size_t N> class SmallVector {
public:
    using value_type = T;
    using size_type = std::size_t;
    using iterator = T*;
    using const_iterator = const T*;
    using reference = T&;
    using const_reference = const T&;

    SmallVector() noexcept : data_(inline_ptr()), size_(0), cap_(N) {}
    SmallVector(std::initializer_list<T> init) : SmallVector() { assign(init.begin(), init.end()); }
    // The defaulted parameter removes this overload for types that are not iterators, so
    // SmallVector<int, 4>(3, 7) reaches the count constructor and holds 7, 7, 7, while braces {3,
    // 7} give the two elements 3 and 7.
    template <class It, class = typename std::iterator_traits<It>::iterator_category>
    SmallVector(It first, It last) : SmallVector() { assign(first, last); }
    explicit SmallVector(size_type n, const T& v = T()) : SmallVector() {
        reserve(n);
        for (size_type i = 0; i < n; ++i) push_back(v);
    }
    SmallVector(const SmallVector& o) : SmallVector() { assign(o.begin(), o.end()); }
    SmallVector(SmallVector&& o) noexcept : SmallVector() { take(std::move(o)); }
    SmallVector& operator=(const SmallVector& o) {
        // clear() keeps a heap block for reuse, whereas move assignment also calls release()
        // because it takes over the other's storage.
        if (this != &o) { clear(); assign(o.begin(), o.end()); }
        return *this;
    }
    SmallVector& operator=(SmallVector&& o) noexcept {
        if (this != &o) { clear(); release(); take(std::move(o)); }
        return *this;
    }
    SmallVector& operator=(std::initializer_list<T> init) {
        clear();
        assign(init.begin(), init.end());
        return *this;
    }
    ~SmallVector() { clear(); release(); }

    size_type size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    size_type capacity() const noexcept { return cap_; }
    bool is_inline() const noexcept { return data_ == inline_ptr(); }

    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    iterator begin() noexcept { return data_; }
    iterator end() noexcept { return data_ + size_; }
    const_iterator begin() const noexcept { return data_; }
    const_iterator end() const noexcept { return data_ + size_; }
    std::reverse_iterator<iterator> rbegin() noexcept { return std::reverse_iterator<iterator>(end()); }
    std::reverse_iterator<iterator> rend() noexcept { return std::reverse_iterator<iterator>(begin()); }
    std::reverse_iterator<const_iterator> rbegin() const noexcept { return std::reverse_iterator<const_iterator>(end()); }
    std::reverse_iterator<const_iterator> rend() const noexcept { return std::reverse_iterator<const_iterator>(begin()); }
    T& operator[](size_type i) noexcept { return data_[i]; }
    const T& operator[](size_type i) const noexcept { return data_[i]; }
    T& front() noexcept { return data_[0]; }
    const T& front() const noexcept { return data_[0]; }
    T& back() noexcept { return data_[size_ - 1]; }
    const T& back() const noexcept { return data_[size_ - 1]; }

    void reserve(size_type n) {
        if (n <= cap_) return;
        // Allocated before anything changes, so a failed allocation leaves the vector intact. The
        // explicit alignment must match the one passed to delete in release().
        T* fresh = static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(alignof(T))));
        for (size_type i = 0; i < size_; ++i) {
            ::new (fresh + i) T(std::move(data_[i]));
            data_[i].~T();
        }
        // The old elements are already moved out and ended, so only their memory goes; release()
        // also resets data_ and cap_, which is why both are set after it.
        release();
        data_ = fresh;
        cap_ = n;
    }
    void push_back(const T& v) { emplace_back(v); }
    void push_back(T&& v) { emplace_back(std::move(v)); }
    template <class... A> T& emplace_back(A&&... a) {
        if (size_ == cap_) {
            // Build the element first: an argument may refer into this vector.
            T tmp(std::forward<A>(a)...);
            // Doubling keeps repeated appends cheap: with N = 4 the capacity goes 4, 8, 16.
            reserve(cap_ * 2);
            ::new (data_ + size_) T(std::move(tmp));
        } else {
            ::new (data_ + size_) T(std::forward<A>(a)...);
        }
        // size_ rises only after construction, so a throwing constructor leaves the count right.
        return data_[size_++];
    }
    void pop_back() noexcept { data_[--size_].~T(); }
    void clear() noexcept {
        for (size_type i = 0; i < size_; ++i) data_[i].~T();
        size_ = 0;
    }
    void resize(size_type n, const T& v = T()) {
        while (size_ > n) pop_back();
        // Grows to exactly n, without doubling; shrinking keeps the capacity.
        reserve(n);
        while (size_ < n) emplace_back(v);
    }
    iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
    iterator erase(const_iterator first, const_iterator last) {
        T* f = data_ + (first - data_);
        // Erasing positions 1 to 3 (exclusive) of a b c d moves d into slot 1, then pops the two
        // leftover slots, giving a d. The returned pointer is slot 1, the element after the gap.
        T* l = data_ + (last - data_);
        T* e = std::move(l, end(), f);
        while (end() != e) pop_back();
        return f;
    }
    iterator insert(const_iterator pos, const T& v) {
        // Kept as an index because emplace_back may move the storage and leave pos dangling.
        // Inserting x at 1 into a b c first gives a b c x, and the rotation turns that into a x b
        // c.
        size_type at = static_cast<size_type>(pos - data_);
        emplace_back(v);
        std::rotate(data_ + at, data_ + size_ - 1, data_ + size_);
        return data_ + at;
    }

    friend bool operator==(const SmallVector& a, const SmallVector& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    T* inline_ptr() noexcept { return reinterpret_cast<T*>(buf_); }
    const T* inline_ptr() const noexcept { return reinterpret_cast<const T*>(buf_); }
    template <class It> void assign(It first, It last) {
        // Only forward iterators can be walked twice, so their length is measured and reserved
        // once; single-pass input grows by doubling. Elements are appended, so callers start from
        // an empty vector.
        if constexpr (std::is_base_of_v<std::forward_iterator_tag,
                                        typename std::iterator_traits<It>::iterator_category>)
            reserve(static_cast<size_type>(std::distance(first, last)));
        for (; first != last; ++first) emplace_back(*first);
    }
    void release() noexcept {
        if (!is_inline()) ::operator delete(data_, std::align_val_t(alignof(T)));
        data_ = inline_ptr();
        cap_ = N;
    }
    // Precondition: this is empty and inline.
    void take(SmallVector&& o) noexcept {
        // Inline elements live inside o and have to be moved one by one; a heap block simply
        // changes owner.
        if (o.is_inline()) {
            for (size_type i = 0; i < o.size_; ++i) {
                ::new (data_ + i) T(std::move(o.data_[i]));
                o.data_[i].~T();
            }
            size_ = o.size_;
            o.size_ = 0;
        } else {
            data_ = o.data_;
            size_ = o.size_;
            cap_ = o.cap_;
            // Sends o back to its own buffer, so that its destructor does not free the block now
            // owned here.
            o.data_ = o.inline_ptr();
            o.size_ = 0;
            o.cap_ = N;
        }
    }

    T* data_;
    size_type size_;
    size_type cap_;
    alignas(T) unsigned char buf_[N * sizeof(T)];
};

} // namespace plexa
