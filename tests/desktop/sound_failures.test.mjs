// The recorders when the sound fails (run under tests/desktop/session): without a sound server the
// microphone's and the system audio's starts say why and leave no file; a sink that goes away during a
// system-audio recording, and a microphone that goes away during a voice recording, end the recording: the
// status says so and stops counting, the stop answers the same text (so that the pages upload nothing), and
// the file keeps what was recorded, finished.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import { promisify } from 'node:util';
import { Program, until } from './desktop.mjs';
import { closeFeeds, feedTo, readWav, recordFor } from './sound.mjs';

const run = promisify(execFile);
const dataFolder = () => `${process.env.XDG_DATA_HOME}/org.tallowick.desktop`;
const recordings = () => (existsSync(dataFolder()) ? readdirSync(dataFolder()).filter((n) => /^(recording|system_audio)_/.test(n)) : []);

after(() => closeFeeds());

// The module of the sound server whose arguments name `name`.
async function moduleOf(name) {
  const { stdout } = await run('pactl', ['list', 'short', 'modules'], { encoding: 'utf8' });
  const line = stdout.split('\n').find((l) => l.includes(name));
  assert.ok(line, `a module for ${name}: ${stdout}`);
  return line.split('\t')[0];
}

test('without a sound server the microphone and the system audio cannot start, and leave no file', async () => {
  const p = await Program.start({ env: { PULSE_SERVER: `unix:${process.env.XDG_RUNTIME_DIR}/no-such-server` } });
  try {
    await assert.rejects(p.invoke('start_audio_recording'), (e) => {
      assert.match(e.message, /Could not start the recording: the microphone cannot be recorded: /);
      return true;
    });
    await assert.rejects(p.invoke('start_system_audio_recording'), (e) => {
      assert.match(e.message, /Could not start the recording: the system audio cannot be recorded: .*no sound server answers/);
      return true;
    });
    assert.equal((await p.invoke('get_recording_status')).is_recording, false);
    assert.equal((await p.invoke('get_system_audio_status')).is_recording, false);
    assert.deepEqual(recordings(), []);
  } finally {
    await p.stop();
  }
});

// Until a status answers an error; then a second status, which must not have counted on.
async function endedBySource(p, status) {
  const ended = await until('the recording to end by itself', () => p.invoke(status), (s) => s?.error, 30_000);
  const later = await p.invoke(status);
  assert.equal(later.duration_seconds, ended.duration_seconds, 'the duration stopped counting');
  assert.equal(later.is_recording, false);
  return ended;
}

test('a sink that goes away ends a system-audio recording, which says so and keeps its finished file', async () => {
  await feedTo('mic_feed');
  const p = await Program.start();
  try {
    const path = await p.invoke('start_system_audio_recording');
    await recordFor(p, 'get_system_audio_status', 1.0);
    await run('pactl', ['unload-module', await moduleOf('sink_name=speakers')]);
    const ended = await endedBySource(p, 'get_system_audio_status');
    assert.match(ended.error, /^Recording stopped: the system audio could not be recorded any more: .*What was recorded until then is kept\.$/);
    await assert.rejects(p.invoke('stop_system_audio_recording'), (e) => {
      assert.equal(JSON.parse(e.message), ended.error);
      return true;
    });
    const wav = readWav(path);
    assert.ok(wav.finished, `${path} is finished`);
    assert.ok(wav.frames / wav.rate >= 0.8, `${path} holds ${wav.frames / wav.rate} s`);
    assert.ok(!existsSync(path.replace(/\.wav$/, '.mic.wav')), 'the microphone was mixed in');
  } finally {
    await p.stop();
  }
});

test('a microphone that goes away ends a voice recording, which says so and keeps its finished file', async () => {
  await feedTo('mic_feed');
  const p = await Program.start();
  try {
    const path = await p.invoke('start_audio_recording');
    await recordFor(p, 'get_recording_status', 1.0);
    await run('pactl', ['unload-module', await moduleOf('source_name=microphone')]);
    const ended = await endedBySource(p, 'get_recording_status');
    assert.match(ended.error, /^Recording stopped: the microphone could not be recorded any more: .*What was recorded until then is kept\.$/);
    await assert.rejects(p.invoke('stop_audio_recording'), (e) => {
      assert.equal(JSON.parse(e.message), ended.error);
      return true;
    });
    const wav = readWav(path);
    assert.ok(wav.finished, `${path} is finished`);
    assert.ok(wav.frames / wav.rate >= 0.8, `${path} holds ${wav.frames / wav.rate} s`);
  } finally {
    await p.stop();
  }
});
