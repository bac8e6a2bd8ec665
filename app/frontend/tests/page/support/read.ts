// What the sidebar and the main area show, read the way a test compares it.
import type { Page } from 'playwright-core';

/** The sidebar's list, top to bottom: headings as "# name", rows as "name | badge". */
export function sidebarList(page: Page): Promise<string[]> {
  return page.locator('nav ul > li').evaluateAll((items) =>
    items.map((item) => {
      const row = item.querySelector('.row');
      if (!row) return item.classList.contains('heading') ? `# ${item.textContent!.trim()}` : item.textContent!.trim();
      const badge = row.querySelector('.state')!;
      const marks = [row.classList.contains('active') ? ' [active]' : '', badge.classList.contains('accent') ? ' [accent]' : ''];
      return `${row.querySelector('.title')!.textContent} | ${badge.textContent}${marks.join('')}`;
    }),
  );
}

/** The game rows' names. */
export function rowNames(page: Page): Promise<string[]> {
  return page.locator('nav ul .row .title').allTextContents();
}

/** The buttons of the sidebar's foot, as their text. */
export function footButtons(page: Page): Promise<string[]> {
  return page.locator('nav .foot > button').evaluateAll((buttons) => buttons.map((button) => button.textContent!.replace(/\s+/g, ' ').trim()));
}

/** The main area's text, white space folded. */
export function mainText(page: Page): Promise<string> {
  return page.locator('main').evaluate((main) => (main as HTMLElement).innerText.replace(/\s+/g, ' ').trim());
}

/** The open menu's items: labels, "---" for dividers, "(disabled)" and "(danger)" marks. */
export function menuItems(page: Page): Promise<string[]> {
  return page.locator('[role=menu] > li').evaluateAll((items) =>
    items.map((item) => {
      const button = item.querySelector('button');
      if (!button) return '---';
      return button.textContent!.trim() + (button.classList.contains('danger') ? ' (danger)' : '') + (button.disabled ? ' (disabled)' : '');
    }),
  );
}

/** The main view's title. */
export function mainTitle(page: Page): Promise<string> {
  return page.locator('main h1').innerText();
}

/** The line under the main view while the server can't be reached, or null. */
export async function offlineLine(page: Page): Promise<string | null> {
  const line = page.locator('main .offline');
  return (await line.count()) === 0 ? null : line.innerText();
}
