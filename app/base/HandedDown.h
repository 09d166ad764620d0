#pragma once
// The one implementation of an interface that a component above hands down at start-up (setCurrent), for the code
// below it that may not link that component; current() is none until then.
namespace plix {

template <typename Interface>
class HandedDown {
public:
    static Interface* current() { return current_; }
    static void setCurrent(Interface* implementation) { current_ = implementation; }

private:
    static inline Interface* current_ = nullptr;
};

}  // namespace plix
