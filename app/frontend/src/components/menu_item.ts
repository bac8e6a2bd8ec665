/** One entry of a `ContextMenu`; an entry with `separator` is a divider and has no label. */
export type MenuItem =
  | { separator: true }
  | { label: string; onselect: () => void; disabled?: boolean; danger?: boolean; separator?: false };
