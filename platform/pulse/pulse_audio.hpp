// The microphone and the system-audio loopback of a Linux desktop, through the sound server's client library
// (a PulseAudio server, or PipeWire through its pulse server). The microphone keeps one connection for its
// look-ups and streams, opened on first use and opened again by the first use after it broke; each loopback
// stream and look-up has a connection of its own. Either way a server that restarts, or starts after the
// program, serves the next stream. The library never starts a server.
//
// The microphone (`make_audio_host`, log name "pulse"):
// - The default input device is the server's default source, named by its description, unless that is the
//   monitor of a sink (what a server without a microphone names): a monitor is never the microphone, and the
//   first other source serves instead (one whose port has something plugged in first). None when there is no
//   such source, or when no server answers (the callers then report "No input device available", as for a
//   computer without a microphone).
// - The default input configuration is the source's own rate and channel count with 32-bit float samples:
//   the server converts every sample format, and float is the one the callers take without a loss.
// - Streams of f32 and i16 samples are recorded in that format; u16 streams are recorded as i16 and shifted
// by
//   32768. Any rate and channel count the server takes are accepted (it resamples and remixes); a sample
//   specification it refuses gives "The requested stream configuration is not supported by the device.".
// - Buffers of about 10 ms reach the data callback on the stream's own thread, only after `play()`, in the
//   stream's sample format; a gap the server reports is delivered as silence. Destroying the stream stops it
//   and returns once no callback runs (so it must not be destroyed from its own callbacks).
// - A source that stays suspended when the stream starts (by the user or the system; one suspended only while
//   idle resumes) fails `play()` with "The requested device is suspended and records nothing; resume it in
//   the sound settings."; one suspended while the stream plays reaches the error callback with that text.
// - Failures: the source gone when asking for its configuration or building a stream: "The requested device
//   is no longer available. For example, it has been unplugged."; the source gone (the server ended the
//   stream) while it runs: the error callback with that text, once (the callback is called once at most);
//   `play()` of such a stream: "the device associated with the stream is no longer available"; anything else
//   the server or the connection answers (also a connection that breaks while a stream runs): "A
//   backend-specific error has occurred: " and the library's own description, e.g. "Connection refused".
//
// The loopback (`make_loopback`): the objects of platform/loopback.hpp on the monitor source of the server's
// default sink.
// - The mix format is WAVE_FORMAT_EXTENSIBLE with the IEEE-float sub-format, 32 bits, the sink's rate and
//   channel count, and the channel mask of the sink's channel positions (positions without a speaker bit,
//   e.g. auxiliary channels, add none).
// - `initialize` takes only shared mode with the loopback flag, a buffer duration above 0 and the mix format
//   unchanged; the buffer holds that duration of frames, and when the capture falls behind it loses its
//   oldest packets, flagging the next one as a data discontinuity (as it does when the server reports an
//   overrun). Packets are the server's fragments of about 10 ms; a gap the server reports is a packet flagged
//   silent (its bytes are zero).
// - Failures name the sound server or the device and what the user can do, with the library's description
//   where it gives one; their causes:
//   no server answers ................................ no sound server ("no sound server answers (...); start
//                                                       PulseAudio, or PipeWire with its PulseAudio server, ...")
//   the server names no default sink, or that sink is missing ....................... no device
//   another shared mode, no loopback flag or no buffer; a release of another size .... bad request
//   a format other than the mix format, or one the server refuses .................... format refused
//   set up twice, used before the set-up, started while running, a packet taken twice  out of order
//   the monitor source gone, or the connection broken, at initialisation or while capturing (every packet
//   call then) ...................................................................... device gone
//   anything else the server answers ................................................ other
//   The set-up steps add nothing to these messages (`describe`).
#pragma once

#include <memory>
#include <string>

#include "platform/audio.hpp"
#include "platform/loopback.hpp"

namespace tw::platform::pulse {

// `server`: a server address as the library writes them (e.g. "unix:/run/user/1000/pulse/native"); empty for
// the usual lookup (the PULSE_SERVER environment variable, then the user's own server).
std::shared_ptr<AudioHost> make_audio_host(std::string server = {});
std::shared_ptr<LoopbackAudio> make_loopback(std::string server = {});

}  // namespace tw::platform::pulse
