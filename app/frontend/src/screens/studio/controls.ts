// Controls that show what the server holds. Each is set again whenever the
// record it comes from is handed over anew, also when the value is the same:
// after a refused change the control shows the stored value, not the user's
// rejected choice.

import type { Attachment } from 'svelte/attachments';

/** The select shows `value`; the further arguments are what it is set again for. */
export function shows(value: string, ..._records: unknown[]): Attachment<HTMLSelectElement> {
  return (select) => {
    select.value = value;
  };
}

/** The check box is ticked as `checked` says. */
export function ticks(checked: boolean, ..._records: unknown[]): Attachment<HTMLInputElement> {
  return (box) => {
    box.checked = checked;
  };
}
