/*
 * Adds up running time only: a start time marks the open run, stopping banks its length, and
 * reading adds the open run without ending it.
 */
#include "views/playerbar/AnimationClock.h"

#include <algorithm>
#include <chrono>

AnimationClock::Now AnimationClock::steadyNow()
{
    return [] {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    };
}

AnimationClock::AnimationClock(Now now) : m_now(now ? std::move(now) : steadyNow())
{
}

void AnimationClock::update(bool animating)
{
    if (animating) {
        if (!m_runningSince)
            m_runningSince = m_now();
        return;
    }
    if (m_runningSince) {
        // Held at 0, so a handed-in clock that steps back takes nothing from the bank.
        m_accumulated += std::max(m_now() - *m_runningSince, 0.0);
        m_runningSince.reset();
    }
}

double AnimationClock::elapsed() const
{
    if (!m_runningSince)
        return m_accumulated;
    return m_accumulated + std::max(m_now() - *m_runningSince, 0.0);
}
