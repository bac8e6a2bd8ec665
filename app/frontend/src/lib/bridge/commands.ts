// Every call the page makes to the back end. The promises are passed on
// unchanged: a refusal rejects with the back end's text, and callers decide
// whether to show it.

import type { Settings, Snapshot } from '../snapshot';
import { SNAPSHOT_EVENT, type ShellEvent } from './contract';
import { pickTransport } from './transport';

const shell = pickTransport();

export type Args = Record<string, unknown>;

export function invokeCommand<T = null>(command: string, args: Args = {}): Promise<T> {
  return shell.invoke(command, args) as Promise<T>;
}

/** Resolves with the function that ends the subscription. */
export async function listenEvent<T>(event: string, handler: (event: ShellEvent<T>) => void): Promise<() => Promise<void>> {
  const id = await shell.listen(event, handler as (event: ShellEvent) => void);
  return () => shell.unlisten(event, id);
}

export function listenSnapshot(onsnapshot: (snapshot: Snapshot) => void): Promise<() => Promise<void>> {
  return listenEvent<Snapshot>(SNAPSHOT_EVENT, (event) => onsnapshot(event.payload));
}

export type StudioMethod = 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE';

export function studioRequest<T = unknown>(method: StudioMethod, path: string, body: unknown = null, expose = false): Promise<T> {
  return invokeCommand<T>('studio_request', { method, path, body, expose });
}

export const getSnapshot = () => invokeCommand<Snapshot>('get_snapshot');
export const refresh = () => invokeCommand('refresh');
export const install = (slug: string, library: string | null = null) => invokeCommand('install', { slug, library });
export const update = (slug: string) => invokeCommand('update', { slug });
export const repair = (slug: string) => invokeCommand('repair', { slug });
export const cancel = (slug: string) => invokeCommand('cancel', { slug });
export const uninstall = (slug: string, deleteExtras: boolean) => invokeCommand('uninstall', { slug, deleteExtras });
export const uninstallExtras = (slug: string) => invokeCommand<string[]>('uninstall_extras', { slug });
export const setPlatform = (slug: string, platform: string) => invokeCommand('set_platform', { slug, platform });
export const setLaunchCommand = (slug: string, command: string) => invokeCommand('set_launch_command', { slug, command });
export const setHidden = (slug: string, hidden: boolean) => invokeCommand('set_hidden', { slug, hidden });
export const addLibrary = (path: string) => invokeCommand('add_library', { path });
export const removeLibrary = (path: string) => invokeCommand('remove_library', { path });
export const setDefaultLibrary = (path: string) => invokeCommand('set_default_library', { path });
export const pickFolder = () => invokeCommand<string | null>('pick_folder');
export const play = (slug: string) => invokeCommand('play', { slug });
export const checkLauncherUpdate = () => invokeCommand('check_launcher_update');
export const installLauncherUpdate = () => invokeCommand('install_launcher_update');
export const closeGame = (slug: string) => invokeCommand('close_game', { slug });
export const forceCloseGame = (slug: string) => invokeCommand('force_close_game', { slug });
export const openFolder = (slug: string) => invokeCommand('open_folder', { slug });
export const setChannel = (slug: string, channel: string) => invokeCommand('set_channel', { slug, channel });
export const saveSettings = (settings: Settings) => invokeCommand('save_settings', { settings });
export const signIn = () => invokeCommand('sign_in');
export const cancelSignIn = () => invokeCommand('cancel_sign_in');
export const openUrl = (url: string) => invokeCommand('open_url', { url });
export const signOut = () => invokeCommand('sign_out');
export const joinChannel = (slug: string, channel: string) => invokeCommand('join_channel', { slug, channel });
export const launchCandidates = (dir: string) => invokeCommand<string[]>('launch_candidates', { dir });
export const publishBuild = (
  game: string,
  dir: string,
  version: string,
  platforms: string[],
  launch: string | null,
  channel: string | null,
  allowMissing: boolean,
) => invokeCommand('publish_build', { game, dir, version, platforms, launch, channel, allowMissing });
export const cancelPublish = () => invokeCommand('cancel_publish');
export const clearPublish = () => invokeCommand('clear_publish');
