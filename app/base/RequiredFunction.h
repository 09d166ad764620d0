#pragma once
// A function a widget cannot do without: it has no empty state, so a table or a constructor call that leaves one
// out does not compile. Only an empty function pointer or std::function can still slip in; that ends the start.
#include <QtGlobal>

#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

namespace plix {

template <typename Signature>
class RequiredFunction;

template <typename Result, typename... Arguments>
class RequiredFunction<Result(Arguments...)> {
public:
    template <typename Function>
    requires(!std::is_same_v<std::remove_cvref_t<Function>, RequiredFunction> &&
             !std::is_same_v<std::remove_cvref_t<Function>, std::nullptr_t> &&
             std::is_invocable_r_v<Result, Function&, Arguments...>) RequiredFunction(Function function)
        : function_(std::move(function)) {
        if (!function_) qFatal("A required function was given empty");
    }

    Result operator()(Arguments... arguments) const { return function_(std::forward<Arguments>(arguments)...); }

private:
    std::function<Result(Arguments...)> function_;
};

}  // namespace plix
