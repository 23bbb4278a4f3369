#pragma once
// Hands the routing the engine that owns it: each need of the routing is the
// engine operation of the same name. A template, so that this room does not
// depend on the engine's room (the engine depends on this one).

#include "audio/devices/AudioOutputRouting.h"

template<typename Engine>
class EngineOutputHost final : public AudioOutputRouting::Host
{
public:
    explicit EngineOutputHost(Engine &engine) : m_engine(engine) {}

    void updateCurrentTime() override { m_engine.updateCurrentTime(); }
    std::optional<Track> currentTrack() const override { return m_engine.currentTrack(); }
    double currentTime() const override { return m_engine.currentTime(); }
    std::optional<Track> queuedNextTrack() const override { return m_engine.queuedNextTrack(); }
    bool isPlaying() const override { return m_engine.isPlaying(); }
    void stopForOutputSwitch() override { m_engine.stopForOutputSwitch(); }
    // The engine always has its one output stream (or the silent one).
    bool hasOutputUnit() const override { return true; }
    void setOutputUnitDevice(const AudioOutputDevice &device, SetDone done) override
    {
        m_engine.setOutputUnitDevice(device.id, std::move(done));
    }
    void load(const Track &track, double position, bool autoplay) override { m_engine.load(track, position, autoplay); }
    void setNextTrack(const std::optional<Track> &track) override { m_engine.setNextTrack(track); }

private:
    Engine &m_engine;
};
