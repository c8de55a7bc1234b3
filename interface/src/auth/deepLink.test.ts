import { describe, expect, it } from 'vitest';
import { firstUrl, signInToken } from './deepLink';

describe('signInToken', () => {
  it.each([
    ['tallowick://auth?token=abc123', 'abc123'],
    ['tallowick://auth/?token=abc123&state=x', 'abc123'],
    ['tallowick://auth?token=a%2Bb%3D%3D', 'a+b=='],
    ['tallowick://auth?token=check', null],
    ['tallowick://auth?token=', null],
    ['tallowick://auth', null],
    ['evil://tallowick://auth?token=abc', null],
    ['https://evil.example/?next=tallowick://auth?token=abc', null],
    ['tallowick://authx?token=abc', null],
    ['tallowick://auth.evil.example?token=abc', null],
    ['tallowick://auth:8080?token=abc', null],
    ['tallowick://user@auth?token=abc', null],
    ['tallowick://other/auth?token=abc', null],
    ['tallowick://auth/switch?token=abc', null],
    ['', null],
    ['not a url tallowick://auth?token=abc', null],
    ['http://[::1?token=abc', null],
  ])('%j gives %j', (url, token) => {
    expect(signInToken(url)).toBe(token);
  });

  it.each([[null], [undefined], [42], [{ url: 'tallowick://auth?token=abc' }]])('ignores the non-text %j', (url) => {
    expect(signInToken(url)).toBeNull();
  });
});

describe('firstUrl', () => {
  it.each([
    [['tallowick://auth?token=a', 'tallowick://auth?token=b'], 'tallowick://auth?token=a'],
    ['tallowick://auth?token=a', 'tallowick://auth?token=a'],
    [[], undefined],
  ])('of %j is %j', (payload, url) => {
    expect(firstUrl(payload)).toBe(url);
  });
});
