// Records of the cloud service that the interface reads (only the fields listed are read).

export interface User {
  id: string;
  email: string;
  botAutoJoinEnabled?: boolean;
}

export type RecordingType = 'memo' | 'meeting' | 'upload' | 'screenshot' | 'screen_recording';
export type MediaType = 'audio' | 'video' | 'image' | 'document';

export interface Recording {
  id: string;
  title: string;
  type: RecordingType | string;
  mediaType: MediaType | null | string;
  status: string;
  durationSeconds: number | null;
  createdAt: string;
  thumbnailUrl: string | null;
  audioUrl: string | null;
}
