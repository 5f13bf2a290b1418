#pragma once

namespace morvex::testkit
{

// How much slower a sanitized build runs: ctest's own limits stretch by the
// same factor (cmake/Testing.cmake).
constexpr int sanitizerSlowdown()
{
#if defined(__SANITIZE_THREAD__)
    return 10;
#elif defined(__SANITIZE_ADDRESS__)
    return 3;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    return 10;
#elif __has_feature(address_sanitizer)
    return 3;
#else
    return 1;
#endif
#else
    return 1;
#endif
}

// How long a test waits for a worker before it calls the worker hung, given
// in milliseconds as a plain build needs it. A sanitized run is several times
// slower without hanging, so the limit stretches as ctest's does.
constexpr int waitLimit(int milliseconds)
{
    return milliseconds * sanitizerSlowdown();
}

} // namespace morvex::testkit
