// The launcher's state as the back end pushes it: the payload of the event
// "snapshot" and the answer of `get_snapshot`, always whole.

export type JobKind = 'install' | 'update' | 'repair';
export type JobPhase = 'preparing' | 'downloading' | 'building' | 'verifying' | 'applying';

/** A running job's phase, else what the game's record says; the page reads any other value as none of these. */
export type GameStatus = JobPhase | 'error' | 'not_installed' | 'unavailable' | 'staged' | 'update_available' | 'up_to_date';

export interface JobProgress {
  kind: JobKind;
  phase: JobPhase;
  done_bytes: number;
  total_bytes: number;
  /** Bytes per second, smoothed; null when not finite. */
  rate: number | null;
}

export interface ChannelView {
  name: string;
  playable: boolean;
  can_join: boolean;
  access: string;
}

export interface GameView {
  slug: string;
  name: string;
  channel: string;
  channels: ChannelView[];
  visibility: string;
  locked: boolean;
  status: GameStatus;
  installed_version: string | null;
  latest_version: string | null;
  staged_version: string | null;
  install_dir: string | null;
  library: string | null;
  installed_size: number;
  latest_size: number;
  download_bytes: number | null;
  needed_bytes: number | null;
  can_play: boolean;
  running: boolean;
  platform: string;
  platforms: string[];
  native_platform: string;
  available: boolean;
  closing_since: number | null;
  progress: JobProgress | null;
  error: string | null;
  notice: string | null;
}

export interface Settings {
  api_url: string;
  libraries: string[];
  check_interval_secs: number;
  auto_download: boolean;
  launch_commands: Record<string, string>;
  hidden: string[];
}

export interface Account {
  email: string;
  name: string;
}

export interface SignInPrompt {
  code: string;
  url: string;
}

export interface UserMessage {
  id: number;
  text: string;
}

export interface PublishProgress {
  game: string;
  version: string;
  channel: string;
  platforms: string[];
  phase: 'scanning' | 'uploading' | 'committing' | 'done' | 'failed';
  files: number;
  bytes: number;
  unique_chunks: number;
  to_upload: number;
  uploaded: number;
  uploaded_bytes: number;
  seconds: number;
  error: string | null;
}

export interface LauncherUpdateStatus {
  phase: '' | 'disabled' | 'checking' | 'up_to_date' | 'downloading' | 'ready' | 'failed';
  version: string | null;
  notes: string | null;
  done_bytes: number;
  total_bytes: number | null;
  error: string | null;
  checked_ms: number | null;
}

export interface LibraryView {
  path: string;
  default: boolean;
  available: boolean;
  free_bytes: number | null;
  games: number;
}

export interface Snapshot {
  games: GameView[];
  last_checked_ms: number | null;
  checking: boolean;
  server_error: string | null;
  settings: Settings;
  account: Account | null;
  sign_in: SignInPrompt | null;
  message: UserMessage | null;
  publish: PublishProgress | null;
  version: string;
  launcher_update: LauncherUpdateStatus;
  libraries: LibraryView[];
}

/** The studio profile, GET "/api/me" as the server answers it; the shell reads only these fields. */
export interface Profile {
  user?: { email?: string; platform_admin?: boolean };
  studios?: { slug: string; name: string }[];
}
