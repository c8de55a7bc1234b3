// What the native meeting detector and the system-audio recorder answer.
export interface MeetingDetection {
  platform: string;
  title: string;
  meeting_url: string | null;
}

export interface MeetingScan {
  matched: MeetingDetection | null;
  browser_windows: number;
  titled_windows: number;
  sample_titles: string[];
}

export interface SystemAudioStatus {
  is_recording: boolean;
  duration_seconds: number;
  file_path: string | null;
  audio_level: number;
  media_type: string;
  /** Why the recording stopped by itself (a file could not be written; what was recorded is kept). */
  error?: string | null;
}
