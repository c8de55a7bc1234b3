import { describe, expect, it } from 'vitest';
import { knownPage } from '../kit/pages';
import { chooseGate, type GateInput } from './pages';

const user = { id: 'u1', email: 'a@example.com' };
const base: GateInput = {
  loading: false,
  user,
  setupPending: false,
  onboardingOpen: false,
  page: 'home',
  chosenRecording: null,
};

describe('chooseGate', () => {
  it.each<[string, Partial<GateInput>, string]>([
    ['loading wins over everything', { loading: true, user: null, setupPending: true, onboardingOpen: true }, 'loading'],
    ['loading while signed in', { loading: true }, 'loading'],
    ['signed out', { user: null, setupPending: true, onboardingOpen: true }, 'sign-in'],
    ['set-up before onboarding', { setupPending: true, onboardingOpen: true, page: 'recording-detail' }, 'setup'],
    ['onboarding over any page', { onboardingOpen: true, page: 'record-audio' }, 'onboarding'],
    ['onboarding before the detail check', { onboardingOpen: true, page: 'recording-detail' }, 'onboarding'],
    ['detail without a recording', { page: 'recording-detail' }, 'home-instead'],
    ['detail with a recording', { page: 'recording-detail', chosenRecording: 'r1' }, 'page'],
    ['any other page', { page: 'upload' }, 'page'],
    ['an unknown page id', { page: 'nowhere' }, 'page'],
  ])('%s', (_name, change, gate) => {
    expect(chooseGate({ ...base, ...change })).toBe(gate);
  });
});

describe('knownPage', () => {
  it.each([
    ['home', 'home'],
    ['upload', 'upload'],
    ['record-screen-direct', 'record-screen-direct'],
    ['assistant', 'assistant'],
    ['nowhere', 'home'],
    ['', 'home'],
    ['toString', 'home'],
    ['constructor', 'home'],
  ])('%j -> %s', (id, page) => {
    expect(knownPage(id)).toBe(page);
  });
});
