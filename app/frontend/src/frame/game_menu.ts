// The items of a game's menu, from the sidebar (`fromList`) or the game page.

import type { MenuItem } from '../components/menu_item';
import type { GameView } from '../lib/snapshot';

export interface GameMenuActions {
  install(): void;
  setHidden(hidden: boolean): void;
  update(): void;
  play(): void;
  closeGame(): void;
  forceClose(): void;
  openFolder(): void;
  launchOptions(): void;
  verify(): void;
  uninstall(): void;
}

export function gameMenuItems(game: GameView, fromList: boolean, hidden: boolean, act: GameMenuActions): MenuItem[] {
  const busy = game.progress !== null;
  if (game.install_dir === null) {
    return [
      { label: 'Install', disabled: busy || game.latest_version === null || !game.available, onselect: act.install },
      { label: hidden ? 'Unhide' : 'Hide', disabled: busy, onselect: () => act.setHidden(!hidden) },
    ];
  }
  const items: MenuItem[] = [];
  // The game page has its own buttons to update and to play.
  if (fromList && game.status === 'update_available') {
    items.push({ label: 'Update', disabled: busy || game.running, onselect: act.update });
  }
  if (game.running) {
    items.push(
      game.closing_since !== null
        ? { label: 'Force close', danger: true, onselect: act.forceClose }
        : { label: 'Close game', onselect: act.closeGame },
    );
  } else if (fromList && game.can_play) {
    items.push({ label: 'Play', onselect: act.play });
  }
  items.push(
    { label: 'Open folder', onselect: act.openFolder },
    { label: 'Launch options…', onselect: act.launchOptions },
    { label: 'Verify files', disabled: busy || game.running, onselect: act.verify },
    { separator: true },
    { label: 'Uninstall…', danger: true, disabled: busy || game.running, onselect: act.uninstall },
  );
  return items;
}
