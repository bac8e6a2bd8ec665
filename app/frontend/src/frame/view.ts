/** Which screen the main area shows. */
export type View = 'game' | 'settings' | 'studio';
