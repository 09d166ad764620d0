#pragma once
// A reference to an object that is made after the one holding it, where the two reach each other. `lateBound<T>()`
// gives the handle and its one binding together (`Late<T>`); the handle goes to what is made first, the binding to the maker of
// T, which spends it when T exists (`MadeBound` makes T in place and spends it at once). The handle reaches nothing
// before that, and a QObject no more once it was destroyed; `operator*` on an unbound handle ends the start, naming
// the type, instead of following a null pointer. A binding that goes unspent ends the start too, naming the type, and
// `requireBound` checks the handles a start holds before it goes on, so no handle stays empty unseen.
#include <QObject>
#include <QPointer>
#include <QtGlobal>

#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace plix {

template <typename T>
class LateBinding;
template <typename T>
struct Late;

template <typename T>
class LateBound {
public:
    // The object once bound and, for a QObject, while it lives; nullptr otherwise.
    T* get() const { return slot_->object; }
    bool isBound() const { return slot_->bound; }
    T& operator*() const {
        T* object = get();
        if (!object) qFatal("%s was used before it was made, or after it went", typeid(T).name());
        return *object;
    }
    T* operator->() const { return &**this; }

private:
    using Pointer = std::conditional_t<std::is_base_of_v<QObject, T>, QPointer<T>, T*>;
    struct Slot {
        Pointer object = nullptr;
        bool bound = false;
    };
    explicit LateBound(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}

    std::shared_ptr<Slot> slot_;

    friend class LateBinding<T>;
    template <typename U>
    friend Late<U> lateBound();
};

// Move-only, spent once: binding twice, or through a moved-from binding, ends the start, and so does a binding that
// goes unspent (its handles would stay empty).
template <typename T>
class LateBinding {
public:
    LateBinding(LateBinding&&) noexcept = default;
    LateBinding& operator=(LateBinding&& other) noexcept {
        unspentEnds();
        slot_ = std::move(other.slot_);
        return *this;
    }
    LateBinding(const LateBinding&) = delete;
    LateBinding& operator=(const LateBinding&) = delete;
    ~LateBinding() { unspentEnds(); }

    T& bind(T& made) && {
        if (!slot_ || slot_->bound) qFatal("%s was bound twice", typeid(T).name());
        slot_->object = &made;
        slot_->bound = true;
        slot_.reset();
        return made;
    }

private:
    using Slot = typename LateBound<T>::Slot;
    explicit LateBinding(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
    void unspentEnds() const {
        if (slot_ && !slot_->bound)
            qFatal("%s's binding went unspent: nothing made it for its handles", typeid(T).name());
    }

    std::shared_ptr<Slot> slot_;

    template <typename U>
    friend Late<U> lateBound();
};

template <typename T>
struct Late {
    LateBound<T> handle;
    LateBinding<T> binding;
};

template <typename T>
Late<T> lateBound() {
    auto slot = std::make_shared<typename LateBound<T>::Slot>();
    return {LateBound<T>(slot), LateBinding<T>(slot)};
}

// Ends the start, naming the type, when one of the handles is not bound yet: where a start has made everything, the
// handles it gave out are all bound.
template <typename... T>
void requireBound(const LateBound<T>&... handles) {
    const auto check = [](const auto& handle, const char* type) {
        if (!handle.isBound()) qFatal("%s was never bound: its maker did not spend its binding", type);
    };
    (check(handles, typeid(T).name()), ...);
}

// T made in place with its binding spent at once: its handles are bound from the moment it exists, and there is no
// way to make it here without binding them.
template <typename T>
class MadeBound {
public:
    template <typename... Arguments>
    explicit MadeBound(LateBinding<T>&& binding, Arguments&&... arguments)
        : object_(std::forward<Arguments>(arguments)...) {
        std::move(binding).bind(object_);
    }
    MadeBound(const MadeBound&) = delete;
    MadeBound& operator=(const MadeBound&) = delete;

    T& operator*() { return object_; }
    T* operator->() { return &object_; }

private:
    T object_;
};

}  // namespace plix
