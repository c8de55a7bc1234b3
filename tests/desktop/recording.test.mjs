// The program's recordings of the real sound server (run under tests/desktop/session, whose microphone hears
// what is played to the null sink "mic_feed" and whose system audio is the null sink "speakers"): a click
// played 0.2 s after a start has answered is in the file 0.2 s in, for each recorder; the microphone and the
// system audio line up in a system-audio recording's mix; and SIGTERM during each kind of recording finishes
// its files as a stop does (the voice mixed into the system-audio WAV, no side file, the MP4s remuxed) before
// the program exits.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import { basename, dirname } from 'node:path';
import { promisify } from 'node:util';
import { Program, until } from './desktop.mjs';
import { Feed, RECORDERS, clickInRecording, closeFeeds, feedTo, onset, readMp4Sound, readWav, recordFor, toneLevel, topBoxes } from './sound.mjs';

const run = promisify(execFile);
const CLICK_AT_S = 0.2;
const CLICK_TOLERANCE_S = 0.1;
const ALIGN_TOLERANCE_S = 0.02;

let program = null;
after(async () => {
  await program?.stop();
  await closeFeeds();
});
async function theProgram() {
  program ??= await Program.start();
  return program;
}

for (const r of RECORDERS) {
  test(`a click played ${CLICK_AT_S} s after the start of ${r.name} answered is in its file ${CLICK_AT_S} s in`, async () => {
    const p = await theProgram();
    const { file, played, at } = await clickInRecording(p, r, CLICK_AT_S);
    console.log(`${r.name}: the click played ${played.toFixed(3)} s after the start answered is ${at?.toFixed(3)} s into ${basename(file)}`);
    assert.ok(played > 0, `the start answered ${-played} s after the click`);
    assert.notEqual(at, null, `the click is in ${file}`);
    assert.ok(Math.abs(at - played) <= CLICK_TOLERANCE_S, `${r.name}: the click at ${at.toFixed(3)} s, played at ${played.toFixed(3)} s`);
  });
}

test('in a system-audio recording the microphone and the system audio line up within 20 ms', async (t) => {
  const p = await theProgram();
  await feedTo('speakers');
  await feedTo('mic_feed');
  // One sink that plays to both: what the speakers play, the microphone hears at the same moment.
  const { stdout } = await run('pactl', ['load-module', 'module-combine-sink', 'sink_name=both', 'slaves=speakers,mic_feed'], { encoding: 'utf8' });
  const module = stdout.trim();
  t.after(() => run('pactl', ['unload-module', module]).catch(() => {}));
  // The click on the left alone: the system audio has it on the left only, the (remapped, stereo) microphone
  // is mixed into both channels as the mean of its two, so the right channel is the microphone's alone.
  const feed = await Feed.open('both', { channels: 2, clickChannels: [0], latencyMs: 1000 });
  let file;
  try {
    await p.invoke('start_system_audio_recording');
    feed.clickIn(1300);
    await recordFor(p, 'get_system_audio_status', 2.0);
    file = (await p.invoke('stop_system_audio_recording')).file_path;
  } finally {
    await feed.close();
  }
  const wav = readWav(file);
  assert.equal(wav.channels.length, 2);
  const [left, right] = wav.channels;
  const systemOnly = left.map((v, i) => v - right[i]);
  const microphone = onset(right, wav.rate, 0.2);
  const system = onset(systemOnly, wav.rate, 0.4);
  console.log(`the microphone's click at ${microphone?.toFixed(4)} s, the system audio's at ${system?.toFixed(4)} s`);
  assert.ok(microphone !== null && system !== null, 'both clicks are in the mix');
  assert.ok(Math.abs(microphone - system) <= ALIGN_TOLERANCE_S, `the microphone ${((microphone - system) * 1000).toFixed(1)} ms against the system audio`);
});

// SIGTERM while each kind of recording runs: the program stops it as a stop does, then exits.
const KINDS = [
  { name: 'a microphone recording', start: ['start_audio_recording'], status: 'get_recording_status' },
  { name: 'a system-audio recording', start: ['start_system_audio_recording'], status: 'get_system_audio_status' },
  { name: 'a meeting video', start: ['start_system_audio_recording', { wantVideo: true }], status: 'get_system_audio_status' },
  { name: 'a screen recording', start: ['start_screen_recording', { mode: 'fullscreen' }], status: 'get_screen_recording_status' },
];

for (const k of KINDS) {
  test(`SIGTERM during ${k.name} leaves its files finished`, async () => {
    // A program of its own, which the signal ends.
    await program?.stop();
    program = null;
    await feedTo('speakers');
    await feedTo('mic_feed');
    const p = await Program.start();
    const voice = await Feed.open('mic_feed', { tone: { hz: 300, level: 0.3 } });
    const other = await Feed.open('speakers', { channels: 2, tone: { hz: 440, level: 0.3 } });
    let answer;
    let exited;
    try {
      answer = await p.invoke(...k.start);
      await recordFor(p, k.status, 1.5);
      p.child.kill('SIGTERM');
      exited = await p.exited;
    } finally {
      await voice.close();
      await other.close();
      await p.stop();
    }
    assert.deepEqual(exited, { code: 0, signal: null }, p.stderr);
    assert.match(p.stderr, /SIGTERM: stopping every recording, then quitting/);
    const stem = answer.replace(/\.(wav|mp4)$/, '');
    const left = readdirSync(dirname(answer)).filter((n) => n.startsWith(basename(stem)));
    assert.ok(!left.some((n) => n.endsWith('.mic.wav') || n.endsWith('.mixed.wav')), `no side file: ${left}`);
    const video = `${stem}.mp4`;
    if (existsSync(video)) {
      assert.ok(!topBoxes(video).includes('moof'), `${video} is remuxed: ${topBoxes(video)}`);
      // The voice, which the stop no longer has to mix in: the side file's sound is in the track already. (The
      // system audio in a meeting video's track while its encoder falls behind is the encoder's tests' to hold.)
      const sound = await readMp4Sound(video);
      const level = toneLevel(sound.samples, sound.rate, 300);
      assert.ok(level > 0.05, `the voice is in the video at ${level.toFixed(3)}\n${p.stderr}`);
      assert.ok(sound.samples.length / sound.rate >= 1.0, `${video} holds ${sound.samples.length / sound.rate} s`);
    } else {
      const wav = readWav(answer);
      assert.ok(wav.finished, `${answer} has the sizes of its samples`);
      assert.ok(wav.frames / wav.rate >= 1.0, `${answer} holds ${wav.frames / wav.rate} s`);
      const mono = wav.channels[0];
      const heard = toneLevel(mono, wav.rate, 300);
      assert.ok(heard > 0.05, `the voice is in ${answer} at ${heard.toFixed(3)}\n${p.stderr}`);
      if (k.name === 'a system-audio recording') {
        const played = toneLevel(mono, wav.rate, 440);
        assert.ok(played > 0.05, `the system audio is in ${answer} at ${played.toFixed(3)}\n${p.stderr}`);
      }
    }
  });
}
