// A late-bound handle: it reaches nothing before its binding, the object once bound (in every copy made before), a
// QObject no more once it went, and a use before the binding ends the program with the type's name instead of
// following a null pointer; a binding that goes unspent, and a handle a start checks before it was bound, end it
// too.
#include <gtest/gtest.h>

#include <QObject>

#include <optional>

#include "app/base/LateBound.h"

namespace plix {
namespace {

struct Counter {
    explicit Counter(int start) : value(start) {}
    int value;
};

TEST(LateBound, ReachesTheObjectFromItsBindingOn) {
    auto late = lateBound<Counter>();
    const LateBound<Counter> copiedBefore = late.handle;
    EXPECT_FALSE(copiedBefore.isBound());
    EXPECT_EQ(copiedBefore.get(), nullptr);

    Counter counter(3);
    Counter& bound = std::move(late.binding).bind(counter);
    EXPECT_EQ(&bound, &counter);
    for (const LateBound<Counter>& handle : {late.handle, copiedBefore}) {
        EXPECT_TRUE(handle.isBound());
        EXPECT_EQ(handle.get(), &counter);
        handle->value += 1;
    }
    EXPECT_EQ(counter.value, 5);
}

TEST(LateBound, AQObjectIsReachedOnlyWhileItLives) {
    auto late = lateBound<QObject>();
    std::optional<QObject> object(std::in_place);
    (void)std::move(late.binding).bind(*object);
    EXPECT_EQ(late.handle.get(), &*object);
    object.reset();
    EXPECT_EQ(late.handle.get(), nullptr);
    EXPECT_TRUE(late.handle.isBound()) << "it was bound, and went";
}

TEST(LateBound, MadeBoundBindsAsTheObjectIsMade) {
    auto late = lateBound<Counter>();
    const LateBound<Counter> handle = late.handle;
    MadeBound<Counter> made(std::move(late.binding), 7);
    EXPECT_EQ(handle.get(), &*made);
    EXPECT_EQ(handle->value, 7);
    made->value = 8;
    EXPECT_EQ((*handle).value, 8);
}

TEST(LateBoundDeathTest, AUseBeforeTheBindingEndsTheProgramNamingTheType) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH((void)*lateBound<Counter>().handle, "Counter.*was used before it was made");
}

TEST(LateBoundDeathTest, AnUnspentBindingEndsTheProgramNamingTheType) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH({ const auto late = lateBound<Counter>(); }, "Counter.*binding went unspent");
    EXPECT_DEATH(
        {
            auto first = lateBound<Counter>();
            auto second = lateBound<Counter>();
            first.binding = std::move(second.binding);  // drops the first's binding unspent
        },
        "Counter.*binding went unspent");
}

TEST(LateBoundDeathTest, RequireBoundNamesTheTypeOfAnUnboundHandle) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto late = lateBound<Counter>();
    auto bound = lateBound<QObject>();
    QObject object;
    (void)std::move(bound.binding).bind(object);
    Counter counter(2);
    EXPECT_DEATH(requireBound(bound.handle, late.handle), "Counter.*was never bound");
    (void)std::move(late.binding).bind(counter);
    requireBound(bound.handle, late.handle);
    EXPECT_TRUE(late.handle.isBound());
}

}  // namespace
}  // namespace plix
