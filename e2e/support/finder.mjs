// What a user looks for on the page, found the same way in both runners: the
// function below runs in the page (Playwright's selector engine, WebDriver's
// script) and answers the shown elements that fit a query, in document order.
//
// A query, as `query()` of app.mjs makes it:
//   kind     "text"     the innermost elements whose shown text, or own text
//                       without their children's, fits `name`
//            "button"   buttons (and role=button) whose accessible name fits
//            "menuitem" elements of role menuitem whose text fits
//            "label"    form controls whose label fits: their aria-label, or
//                       one of their labels or an element inside one (its
//                       text, or its own text)
//            "css"      elements of the selector `css`, whose whole text
//                       holds `name` when it is given
//   name     the text (exact unless `exact` is false), or `re` and `flags`
//   control  for labels: "text", "check" (checkbox or radio), "select", "range"
//   within   where the search keeps to: a CSS selector, or the elements a
//            query of its own finds
export const FINDER = String.raw`function find(root, q) {
  const norm = (text) => text.replace(/\s+/g, ' ').trim();
  const pattern = q.re === undefined ? null : new RegExp(q.re, q.flags);
  const fits = (text) => {
    if (q.name === undefined && pattern === null) return true;
    const shown = norm(text);
    if (pattern) return pattern.test(shown);
    return q.exact ? shown === q.name : shown.includes(q.name);
  };
  // The words the element shows: a hidden part (a line held in place for a
  // later state, say) is not read.
  const seen = (element) => element.innerText ?? element.textContent;
  // The element's own words, without its children's: a line with a note below it.
  const own = (element) => [...element.childNodes].filter((node) => node.nodeType === Node.TEXT_NODE).map((node) => node.data).join('');
  const shown = (element) => element.getClientRects().length > 0 && getComputedStyle(element).visibility !== 'hidden';
  const scopes = q.within === null ? [root]
    : typeof q.within === 'string' ? [...root.querySelectorAll(q.within)] : find(root, q.within);
  const under = (selector) => [...new Set(scopes.flatMap((scope) => [...scope.querySelectorAll(selector)]))];
  const CONTROLS = {
    text: 'input:not([type=checkbox]):not([type=radio]):not([type=range]), textarea',
    check: 'input[type=checkbox], input[type=radio]',
    select: 'select',
    range: 'input[type=range]',
  };
  const labelled = (control) => {
    if (control.hasAttribute('aria-label')) return [control.getAttribute('aria-label')];
    const labels = [...(control.labels ?? [])];
    const by = control.getAttribute('aria-labelledby');
    if (by) labels.push(...by.split(/\s+/).map((id) => document.getElementById(id)).filter(Boolean));
    // A label holds its caption and hints; any element of it may be the name.
    return labels.flatMap((label) => [label, ...label.querySelectorAll('*')])
      .filter((element) => !element.contains(control) || element.matches('label'))
      .flatMap((element) => [element.textContent, own(element)]);
  };
  switch (q.kind) {
    case 'text': {
      const found = under('*').filter((element) => shown(element) && (fits(seen(element)) || fits(own(element))));
      return found.filter((element) => !found.some((other) => other !== element && element.contains(other)));
    }
    case 'button':
      return under('button, [role=button], input[type=button], input[type=submit]').filter((element) =>
        shown(element) && fits(element.getAttribute('aria-label') ?? (element.matches('input') ? element.value : seen(element))));
    case 'menuitem':
      return under('[role=menuitem]').filter((element) => shown(element) && fits(seen(element)));
    case 'label':
      return under(CONTROLS[q.control] ?? 'input, select, textarea').filter((control) =>
        (shown(control) || [...(control.labels ?? [])].some(shown)) && labelled(control).some(fits));
    case 'css':
      return under(q.css).filter((element) => shown(element) && fits(seen(element)));
    default:
      throw new Error('no such kind of query: ' + q.kind);
  }
}`;
