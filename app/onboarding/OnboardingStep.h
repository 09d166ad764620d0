#pragma once
// The pages of the first-run onboarding, in the order they come.
namespace plix {

enum class OnboardingStep { welcome, permissions, sitesPath, studio, setup, runtimes, aiProviders, success };

}  // namespace plix
