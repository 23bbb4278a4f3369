#pragma once
// The liquid finish's animation time. It runs while the finish animates and,
// when it stops, banks the time it ran, so the light band resumes from the
// phase where it stood instead of jumping.

#include <functional>
#include <optional>

class AnimationClock
{
public:
    // Seconds on a clock that only moves forward. Tests hand in their own.
    using Now = std::function<double()>;
    static Now steadyNow();

    explicit AnimationClock(Now now = {});

    // Starts the clock when animating and it stands; banks the running time
    // and stands when not animating. Anything else leaves it as it is.
    void update(bool animating);

    // Banked time plus the current run.
    double elapsed() const;
    bool isRunning() const { return m_runningSince.has_value(); }
    double accumulatedTime() const { return m_accumulated; }

private:
    Now m_now;
    double m_accumulated = 0;
    std::optional<double> m_runningSince;
};
