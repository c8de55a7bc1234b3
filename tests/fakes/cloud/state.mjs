// The stand-in's service API: in-memory users, recordings, comments, share links, calendar events, bot
// meetings and scripted assistant steps, and the answers of every path the interface calls.
import { randomBytes } from 'node:crypto';

export class HttpError extends Error {
  constructor(status, message, contentType) {
    super(message);
    this.status = status;
    this.contentType = contentType;
  }
}

const RECORDING_TYPES = ['memo', 'meeting', 'upload', 'screenshot', 'screen_recording'];
const MEDIA_TYPES = ['image', 'video', 'document'];

// [method, template]; "{name}" matches one path segment.
const ROUTES = [
  ['GET', 'auth/me'],
  ['GET', 'recordings'],
  ['POST', 'recordings'],
  ['POST', 'recordings/presign'],
  ['POST', 'processing/start'],
  ['GET', 'recordings/{id}'],
  ['PATCH', 'recordings/{id}'],
  ['GET', 'recordings/{id}/comments'],
  ['GET', 'recordings/{id}/comments/audience'],
  ['POST', 'recordings/{id}/comments'],
  ['DELETE', 'recordings/{id}/comments/{commentId}'],
  ['PATCH', 'recordings/{id}/action-items/{itemId}'],
  ['POST', 'share/create'],
  ['GET', 'share/recording/{id}'],
  ['GET', 'bot/upcoming'],
  ['POST', 'bot/exclusions'],
  ['DELETE', 'bot/exclusions/{exclusionId}'],
  ['POST', 'bot/join'],
  ['GET', 'bot/meetings'],
  ['DELETE', 'bot/meetings/{meetingId}'],
  ['GET', 'zoom/live'],
  ['GET', 'bot/teams-live'],
  ['GET', 'capture/preview'],
  ['POST', 'agent/step'],
  ['PUT', 'upload/{id}'],
].map(([method, template]) => ({
  method,
  template,
  names: [...template.matchAll(/\{(\w+)\}/g)].map((m) => m[1]),
  pattern: new RegExp(`^${template.replace(/\{\w+\}/g, '([^/]+)')}$`),
}));

const newId = (prefix) => `${prefix}-${randomBytes(6).toString('hex')}`;

function need(condition, message, status = 400) {
  if (!condition) throw new HttpError(status, message);
}

const isText = (v) => typeof v === 'string' && v.length > 0;

// A calendar event of the demo data, `minutes` from now.
function calendarEvent(minutes, fields) {
  return {
    id: newId('evt'),
    provider: 'google',
    startTime: new Date(Date.now() + minutes * 60_000).toISOString(),
    attendeeCount: 3,
    isRecurring: false,
    recurringEventId: null,
    isScheduled: true,
    ...fields,
  };
}

// Options: users, recordings, events, meetings, agentSteps (the answers of "agent/step", in order; after the
// last one each step answers done), liveZoom ({ joinUrl, topic } or null), liveTeams ({ joinUrl, subject } or
// null), previewTier (the "capture/preview" tier for every link; default from the link's host), joinOutcome
// (the `capture` of "bot/join"; default dispatched), autoReady ("processing/start" makes a recording "ready"
// at once instead of "transcribing"), websiteOrigin, uploadOrigin (a function answering the origin of
// presigned URLs).
export class ApiState {
  constructor(options = {}) {
    this.websiteOrigin = options.websiteOrigin ?? 'https://tallowick.example';
    this.uploadOrigin = options.uploadOrigin ?? (() => 'https://uploads.storage.tallowick.example');
    this.users = [];
    this.recordings = [];
    this.uploads = new Map(); // recording id -> { contentType, bytes (null when too long to keep), size, sha256 }
    this.presigned = new Map(); // signature -> { recordingId, contentType }
    this.shareLinks = [];
    this.exclusions = [];
    this.meetings = [];
    this.agentSteps = [...(options.agentSteps ?? [])];
    this.agentSessions = new Map(); // session id -> last response id
    this.liveZoom = options.liveZoom ?? null;
    this.liveTeams = options.liveTeams ?? null;
    this.previewTier = options.previewTier ?? null;
    this.joinOutcome = options.joinOutcome ?? { dispatched: true };
    this.autoReady = Boolean(options.autoReady);
    for (const user of options.users ?? [{}]) this.addUser(user);
    for (const recording of options.recordings ?? []) this.addRecording(recording);
    this.events =
      options.events ??
      [
        calendarEvent(30, { title: 'Design review', meetingUrl: 'https://meet.google.com/abc-defg-hij' }),
        calendarEvent(120, {
          title: 'Weekly planning',
          provider: 'microsoft',
          meetingUrl: 'https://teams.microsoft.com/l/meetup-join/19%3ameeting',
          isRecurring: true,
          recurringEventId: 'series-weekly',
        }),
      ];
    for (const meeting of options.meetings ?? []) this.meetings.push({ id: newId('bot'), ...meeting });
  }

  addUser(user = {}) {
    const n = this.users.length + 1;
    const full = {
      id: `user-${n}`,
      email: `user${n}@tallowick.example`,
      name: `User ${n}`,
      token: `token-${n}`,
      botAutoJoinEnabled: false,
      ...user,
    };
    this.users.push(full);
    return full;
  }

  // A recording of `ownerId` (default the first user). Besides the list fields it may carry transcript,
  // summary, actionItems and comments.
  addRecording(recording = {}) {
    const full = {
      id: newId('rec'),
      title: 'Untitled recording',
      type: 'memo',
      mediaType: null,
      status: 'ready',
      durationSeconds: 0,
      createdAt: new Date().toISOString(),
      thumbnailUrl: null,
      audioUrl: null,
      ownerId: this.users[0]?.id,
      transcript: null,
      summary: null,
      actionItems: [],
      comments: [],
      ...structuredClone(recording),
    };
    this.recordings.push(full);
    return full;
  }

  route(method, path) {
    for (const r of ROUTES) {
      if (r.method !== method) continue;
      const m = r.pattern.exec(path);
      if (!m) continue;
      const params = Object.fromEntries(r.names.map((name, i) => [name, decodeURIComponent(m[i + 1])]));
      return { path, template: r.template, params, upload: r.template === 'upload/{id}' };
    }
    return { path, template: path, params: {}, unknown: true };
  }

  userOf(authorization) {
    const m = /^Bearer (.+)$/.exec(authorization ?? '');
    const user = m && this.users.find((u) => u.token === m[1]);
    if (!user) throw new HttpError(401, 'Unauthorized');
    return user;
  }

  recordingOf(user, id) {
    const recording = this.recordings.find((r) => r.id === id && r.ownerId === user.id);
    if (!recording) throw new HttpError(404, 'Recording not found');
    return recording;
  }

  static entry(r) {
    const { id, title, type, mediaType, status, durationSeconds, createdAt, thumbnailUrl, audioUrl } = r;
    return { id, title, type, mediaType, status, durationSeconds, createdAt, thumbnailUrl, audioUrl };
  }

  comment(c) {
    const author = this.users.find((u) => u.id === c.authorId) ?? { id: c.authorId, name: null, email: null };
    return {
      id: c.id,
      body: c.body,
      bodyMentions: c.bodyMentions,
      author: { id: author.id, name: author.name, email: author.email },
      createdAt: c.createdAt,
      deletedAt: c.deletedAt,
      parentCommentId: c.parentCommentId,
    };
  }

  event(e) {
    const exclusion = this.exclusions.find(
      (x) =>
        (x.exclusionType === 'instance' && x.calendarEventId === e.id) ||
        (x.exclusionType === 'series' && e.recurringEventId && x.recurringEventId === e.recurringEventId),
    );
    return { ...e, isExcluded: Boolean(exclusion), exclusionId: exclusion?.id ?? null };
  }

  // The PUT to a presigned URL: its signature must be one that presign gave, for that recording, with the
  // same Content-Type, and without an Authorization header. Answers the grant ({ recordingId, contentType }).
  uploadGrant(route, query, headers) {
    const grant = this.presigned.get(query.get('signature') ?? '');
    if (!grant || grant.recordingId !== route.params.id)
      throw new HttpError(403, '<Error><Code>AccessDenied</Code></Error>', 'application/xml');
    if (headers.authorization)
      throw new HttpError(400, '<Error><Code>InvalidArgument</Code><Message>Only one auth mechanism allowed</Message></Error>', 'application/xml');
    if ((headers['content-type'] ?? '') !== grant.contentType)
      throw new HttpError(403, '<Error><Code>SignatureDoesNotMatch</Code></Error>', 'application/xml');
    return grant;
  }

  // Answers { status, body } or throws an HttpError.
  call(method, route, { query, authorization, body }) {
    if (route.unknown) throw new HttpError(404, 'Not found');
    const user = this.userOf(authorization);
    const p = route.params;
    const b = body && typeof body === 'object' ? body : {};
    switch (`${method} ${route.template}`) {
      case 'GET auth/me': {
        const { id, email, name, botAutoJoinEnabled } = user;
        return { body: { user: { id, email, name, botAutoJoinEnabled } } };
      }
      case 'GET recordings': {
        const limit = query.has('limit') ? Number(query.get('limit')) : 20;
        const offset = query.has('offset') ? Number(query.get('offset')) : 0;
        need(Number.isInteger(limit) && limit >= 1 && limit <= 100, 'limit must be between 1 and 100');
        need(Number.isInteger(offset) && offset >= 0, 'offset must be 0 or more');
        let list = this.recordings.filter((r) => r.ownerId === user.id);
        if (query.has('type')) list = list.filter((r) => r.type === query.get('type'));
        if (query.has('search')) {
          const words = query.get('search').trim().toLowerCase();
          list = list.filter((r) => r.title.toLowerCase().includes(words));
        }
        list.sort((a, b2) => (a.createdAt < b2.createdAt ? 1 : a.createdAt > b2.createdAt ? -1 : 0));
        const page = list.slice(offset, offset + limit).map(ApiState.entry);
        return { body: { recordings: page, total: list.length, hasMore: offset + page.length < list.length } };
      }
      case 'POST recordings': {
        need(typeof b.title === 'string', 'title is required');
        need(typeof b.durationSeconds === 'number' && b.durationSeconds >= 0, 'durationSeconds must be a number');
        need(RECORDING_TYPES.includes(b.type), `type must be one of ${RECORDING_TYPES.join(', ')}`);
        need(b.mediaType === undefined || MEDIA_TYPES.includes(b.mediaType), `mediaType must be one of ${MEDIA_TYPES.join(', ')}`);
        const r = this.addRecording({
          title: b.title,
          durationSeconds: b.durationSeconds,
          type: b.type,
          mediaType: b.mediaType ?? null,
          status: 'uploading',
          ownerId: user.id,
        });
        return { status: 201, body: { recording: ApiState.entry(r) } };
      }
      case 'POST recordings/presign': {
        need(isText(b.recordingId), 'recordingId is required');
        need(isText(b.contentType), 'contentType is required');
        const r = this.recordingOf(user, b.recordingId);
        const signature = randomBytes(12).toString('hex');
        this.presigned.set(signature, { recordingId: r.id, contentType: b.contentType });
        return { body: { uploadUrl: `${this.uploadOrigin()}/upload/${encodeURIComponent(r.id)}?signature=${signature}` } };
      }
      case 'POST processing/start': {
        need(isText(b.recordingId), 'recordingId is required');
        const r = this.recordingOf(user, b.recordingId);
        need(this.uploads.has(r.id), 'No upload found for this recording');
        r.status = this.autoReady ? 'ready' : 'transcribing';
        return { body: { success: true, status: r.status } };
      }
      case 'GET recordings/{id}': {
        const r = this.recordingOf(user, p.id);
        return {
          body: {
            recording: ApiState.entry(r),
            transcript: r.transcript,
            summary: r.summary,
            actionItems: r.actionItems,
          },
        };
      }
      case 'PATCH recordings/{id}': {
        const r = this.recordingOf(user, p.id);
        need(typeof b.title === 'string' && b.title.trim() !== '', 'title is required');
        r.title = b.title;
        return { body: { recording: ApiState.entry(r) } };
      }
      case 'GET recordings/{id}/comments': {
        const r = this.recordingOf(user, p.id);
        return { body: { comments: r.comments.map((c) => this.comment(c)) } };
      }
      case 'GET recordings/{id}/comments/audience': {
        this.recordingOf(user, p.id);
        return { body: { audience: this.users.map((u) => ({ userId: u.id, name: u.name, email: u.email })) } };
      }
      case 'POST recordings/{id}/comments': {
        const r = this.recordingOf(user, p.id);
        need(typeof b.body === 'string' && b.body.trim() !== '', 'body is required');
        const mentions = b.mentions ?? [];
        need(Array.isArray(mentions), 'mentions must be a list');
        for (const m of mentions)
          need(
            Number.isInteger(m?.offset) && Number.isInteger(m?.length) && m.offset >= 0 && m.offset + m.length <= b.body.length,
            'a mention lies outside the body',
          );
        const c = {
          id: newId('cmt'),
          body: b.body,
          bodyMentions: mentions.map(({ offset, length }) => ({ offset, length })),
          mentions,
          authorId: user.id,
          createdAt: new Date().toISOString(),
          deletedAt: null,
          parentCommentId: b.parentCommentId ?? null,
        };
        r.comments.push(c);
        return { status: 201, body: { comment: this.comment(c) } };
      }
      case 'DELETE recordings/{id}/comments/{commentId}': {
        const r = this.recordingOf(user, p.id);
        const c = r.comments.find((x) => x.id === p.commentId && !x.deletedAt);
        need(c, 'Comment not found', 404);
        need(c.authorId === user.id, 'Only the author can delete a comment', 403);
        c.deletedAt = new Date().toISOString();
        return { body: { success: true } };
      }
      case 'PATCH recordings/{id}/action-items/{itemId}': {
        const r = this.recordingOf(user, p.id);
        const item = r.actionItems.find((x) => x.id === p.itemId);
        need(item, 'Action item not found', 404);
        need(typeof b.isCompleted === 'boolean', 'isCompleted must be a boolean');
        item.isCompleted = b.isCompleted;
        return { body: { actionItem: item } };
      }
      case 'POST share/create': {
        need(isText(b.recordingId), 'recordingId is required');
        const r = this.recordingOf(user, b.recordingId);
        const slug = randomBytes(5).toString('hex');
        this.shareLinks.push({ recordingId: r.id, slug, createdAt: new Date().toISOString() });
        return { body: { slug, shareUrl: `${this.websiteOrigin}/s/${slug}` } };
      }
      case 'GET share/recording/{id}': {
        const r = this.recordingOf(user, p.id);
        const links = this.shareLinks.filter((l) => l.recordingId === r.id).reverse();
        return { body: { links: links.map(({ slug, createdAt }) => ({ slug, createdAt })) } };
      }
      case 'GET bot/upcoming':
        return { body: { events: this.events.map((e) => this.event(e)) } };
      case 'POST bot/exclusions': {
        need(isText(b.calendarProvider), 'calendarProvider is required');
        need(b.exclusionType === 'instance' || b.exclusionType === 'series', 'exclusionType must be instance or series');
        if (b.exclusionType === 'instance') need(isText(b.calendarEventId), 'calendarEventId is required');
        else need(isText(b.recurringEventId), 'recurringEventId is required');
        const x = {
          id: newId('exc'),
          calendarProvider: b.calendarProvider,
          exclusionType: b.exclusionType,
          calendarEventId: b.calendarEventId ?? null,
          recurringEventId: b.recurringEventId ?? null,
          eventTitle: b.eventTitle ?? null,
        };
        this.exclusions.push(x);
        return { status: 201, body: { exclusion: x } };
      }
      case 'DELETE bot/exclusions/{exclusionId}': {
        const i = this.exclusions.findIndex((x) => x.id === p.exclusionId);
        need(i !== -1, 'Exclusion not found', 404);
        this.exclusions.splice(i, 1);
        return { body: { success: true } };
      }
      case 'POST bot/join': {
        need(typeof b.meetingUrl === 'string' && /^https?:\/\/[^/]/i.test(b.meetingUrl), 'meetingUrl must be a link');
        const capture = { ...this.joinOutcome };
        if (capture.dispatched) {
          const platform = /zoom\.us/.test(b.meetingUrl)
            ? 'zoom'
            : /meet\.google\.com/.test(b.meetingUrl)
              ? 'google_meet'
              : /teams\.(microsoft|live)\.com/.test(b.meetingUrl)
                ? 'teams'
                : 'other';
          this.meetings.push({
            id: newId('bot'),
            botStatus: 'joining',
            statusDetail: null,
            meetingPlatform: platform,
            meetingUrl: b.meetingUrl,
            title: b.title ?? null,
            source: b.source ?? null,
          });
        }
        return { body: { capture } };
      }
      case 'GET bot/meetings':
        return { body: { meetings: this.meetings } };
      case 'DELETE bot/meetings/{meetingId}': {
        const m = this.meetings.find((x) => x.id === p.meetingId);
        need(m, 'Meeting not found', 404);
        m.botStatus = 'cancelled';
        return { body: { success: true } };
      }
      case 'GET zoom/live':
        return { body: { liveMeeting: this.liveZoom } };
      case 'GET bot/teams-live':
        return { body: { liveMeeting: this.liveTeams } };
      case 'GET capture/preview': {
        const link = query.get('url');
        need(isText(link), 'url is required');
        const tier =
          this.previewTier ??
          (/zoom\.us/.test(link)
            ? 'zoom_rtms'
            : /teams\.(microsoft|live)\.com/.test(link)
              ? 'teams_native'
              : /meet\.google\.com/.test(link)
                ? 'google_meet_native'
                : 'privacy_mode');
        return { body: { tier } };
      }
      case 'POST agent/step':
        return { body: this.agentStep(b) };
      default:
        throw new HttpError(404, 'Not found');
    }
  }

  // A first step carries `task` and `sessionId`; a later one answers the previous step's computer call.
  agentStep(b) {
    need(isText(b.sessionId), 'sessionId is required');
    if (b.previousResponseId === undefined) {
      need(isText(b.task), 'task is required');
    } else {
      need(this.agentSessions.get(b.sessionId) === b.previousResponseId, 'previousResponseId is not the last response');
      need(isText(b.callId), 'callId is required');
      need(isText(b.screenshotBase64), 'screenshotBase64 is required');
      need(Number.isInteger(b.displayWidth) && Number.isInteger(b.displayHeight), 'displayWidth and displayHeight are required');
    }
    const scripted = this.agentSteps.shift() ?? { done: true, text: 'Done.' };
    const step = { done: false, text: null, sessionCostUsd: 0, computerCall: null, responseId: newId('resp'), ...scripted };
    this.agentSessions.set(b.sessionId, step.responseId);
    return step;
  }
}

// The demo account and recordings of manual runs (scripts/run-with-cloud).
export function demoData() {
  const minute = 60_000;
  const now = Date.now();
  const at = (minutesAgo) => new Date(now - minutesAgo * minute).toISOString();
  return {
    users: [
      { id: 'user-demo', email: 'demo@tallowick.example', name: 'Demo User', token: 'demo-token', botAutoJoinEnabled: true },
      { id: 'user-sam', email: 'sam@tallowick.example', name: 'Sam Lee', token: 'sam-token' },
    ],
    recordings: [
      {
        id: 'rec-standup',
        title: 'Team stand-up',
        type: 'meeting',
        mediaType: 'video',
        durationSeconds: 912,
        createdAt: at(90),
        transcript: { fullText: 'Good morning everyone. Yesterday I finished the upload page.' },
        summary: {
          sections: {
            tldr: 'Upload page done; release on Friday.',
            summary: 'The team went through yesterday’s work and planned the release.',
            keyTakeaways: ['The upload page is finished', 'Release planned for Friday'],
            decisions: ['Ship on Friday'],
          },
          content: '## Stand-up\nThe upload page is finished.',
        },
        actionItems: [
          { id: 'ai-1', text: 'Write the release notes', isCompleted: false },
          { id: 'ai-2', text: 'Book the demo room', isCompleted: true },
        ],
        comments: [
          {
            id: 'cmt-1',
            body: 'Sam, can you check the notes?',
            bodyMentions: [{ offset: 0, length: 3 }],
            authorId: 'user-demo',
            createdAt: at(80),
            deletedAt: null,
            parentCommentId: null,
          },
        ],
      },
      { id: 'rec-memo', title: 'Ideas for the launch', type: 'memo', durationSeconds: 95, createdAt: at(26 * 60) },
      { id: 'rec-shot', title: 'Whiteboard', type: 'screenshot', mediaType: 'image', durationSeconds: 0, createdAt: at(50 * 60) },
      { id: 'rec-new', title: 'Client call', type: 'meeting', status: 'transcribing', durationSeconds: 1830, createdAt: at(10) },
    ],
  };
}
