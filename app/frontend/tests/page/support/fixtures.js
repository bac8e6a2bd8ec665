// Snapshots as the back end sends them, with every key, for tests and benchmarks.

/** @typedef {import('../../../src/lib/snapshot').Snapshot} Snapshot */
/** @typedef {import('../../../src/lib/snapshot').GameView} GameView */

export const LIBRARY = '/home/player/Games';

/** A game of the catalogue that is not installed. @param {Partial<GameView>} [fields] @returns {GameView} */
export function game(fields = {}) {
  const slug = fields.slug ?? 'game';
  return {
    slug,
    name: slug,
    channel: 'main',
    channels: [{ name: 'main', playable: true, can_join: false, access: 'public' }],
    visibility: 'public',
    locked: false,
    status: 'not_installed',
    installed_version: null,
    latest_version: '1.0.0',
    staged_version: null,
    install_dir: null,
    library: null,
    installed_size: 0,
    latest_size: 1_250_000_000,
    download_bytes: 1_250_000_000,
    needed_bytes: null,
    can_play: false,
    running: false,
    platform: 'linux-x86_64',
    platforms: ['linux-x86_64'],
    native_platform: 'linux-x86_64',
    available: true,
    closing_since: null,
    progress: null,
    error: null,
    notice: null,
    ...fields,
  };
}

/** An installed, playable game. @param {Partial<GameView>} [fields] @returns {GameView} */
export function installed(fields = {}) {
  const slug = fields.slug ?? 'game';
  return game({
    status: 'up_to_date',
    installed_version: '1.0.0',
    install_dir: `${LIBRARY}/${slug}`,
    library: LIBRARY,
    installed_size: 1_250_000_000,
    download_bytes: 0,
    can_play: true,
    ...fields,
  });
}

/** @param {Partial<Snapshot>} [fields] @returns {Snapshot} */
export function snapshot(fields = {}) {
  return {
    games: [],
    last_checked_ms: 1_700_000_000_000,
    checking: false,
    server_error: null,
    settings: {
      api_url: 'https://catalogue.torvane.example',
      libraries: [LIBRARY],
      check_interval_secs: 60,
      auto_download: true,
      launch_commands: {},
      hidden: [],
    },
    account: null,
    sign_in: null,
    message: null,
    publish: null,
    version: '0.1.4',
    launcher_update: {
      phase: 'up_to_date',
      version: null,
      notes: null,
      done_bytes: 0,
      total_bytes: null,
      error: null,
      checked_ms: 1_700_000_000_000,
    },
    libraries: [{ path: LIBRARY, default: true, available: true, free_bytes: 400_000_000_000, games: 0 }],
    ...fields,
  };
}

const TITLES = [
  'Amber Circuit', 'Basalt Run', 'Cinder Vale', 'Drift Lantern', 'Echo Harbor', 'Fathom Nine',
  'Glass Meridian', 'Hollow Orbit', 'Iron Tide', 'Juniper Steps', 'Kestrel Point', 'Lumen Forge',
  'Moss & Mortar', 'Night Ferry', 'Oxide Garden', 'Paper Comets', 'Quarry Sixteen', 'Rook’s Gambit',
  'Salt Engine', 'Tundra Signal', 'Umber Keep', 'Velvet Static', 'Wander Loom', 'Xenon Parade',
  'Yarrow Fields', 'Zephyr Works', 'Ashen Relay', 'Bright Hollow', 'Copper Sky', 'Delta Bloom',
];

/**
 * A catalogue of `count` games in the launcher's order (by name), a few in
 * each state the sidebar shows.
 * @param {number} count
 * @returns {GameView[]}
 */
export function catalogue(count) {
  /** @type {GameView[]} */
  const games = [];
  for (let index = 0; index < count; index += 1) {
    const round = Math.floor(index / TITLES.length);
    const name = round === 0 ? TITLES[index] : `${TITLES[index % TITLES.length]} ${round + 1}`;
    const slug = name.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '');
    games.push(stateOf(index, slug, name));
  }
  return games.sort((a, b) => a.name.localeCompare(b.name, 'en', { sensitivity: 'base' }));
}

/** @param {number} index @param {string} slug @param {string} name */
function stateOf(index, slug, name) {
  switch (index % 10) {
    case 0:
      return installed({ slug, name, installed_version: `1.${index}.0` });
    case 1:
      return installed({ slug, name, status: 'update_available', latest_version: '2.0.0' });
    case 2:
      return installed({
        slug,
        name,
        status: 'downloading',
        progress: { kind: 'update', phase: 'downloading', done_bytes: 420_000_000, total_bytes: 1_000_000_000, rate: 31_000_000 },
      });
    case 3:
      return installed({ slug, name, running: true });
    case 4:
      return installed({ slug, name, status: 'staged', staged_version: '1.1.0' });
    case 7:
      return game({ slug, name, status: 'unavailable', available: false });
    default:
      return game({ slug, name });
  }
}
