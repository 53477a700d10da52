// What the browser tests check of the main window's layout, measured in the
// page: what the getting-started panel covers, what runs off the content column,
// which controls have no accessible name, and whether a click lands on its target.

const panelSelector = 'section[aria-label="Getting Started"], section[aria-label="Erste Schritte"]';

// Every control and text of <main> that shows inside the panel's box, at each
// scroll position of the page (a list that scrolls itself is scrolled too).
// Only the part of an element inside <main>'s view counts: a row scrolled out
// of view is not covered.
export async function coveredByChecklist(page) {
  return page.evaluate(async (selector) => {
    const panel = document.querySelector(selector);
    const main = document.querySelector("main");
    if (!panel || !main) return ["no panel or no main"];
    const box = panel.getBoundingClientRect();
    const covered = new Set();
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const scrollers = [main, ...main.querySelectorAll("[data-testid=history-list]")];
    for (const scroller of scrollers) {
      for (let top = 0; ; top += 200) {
        scroller.scrollTo(0, top);
        await frame();
        const view = main.getBoundingClientRect();
        for (const element of main.querySelectorAll("button, [role=button], [role=switch], [role=tab], input, a, label, h1, h2, h3, p, li, span, text")) {
          const rect = element.getBoundingClientRect();
          const left = Math.max(rect.left, view.left);
          const right = Math.min(rect.right, view.right);
          const top_ = Math.max(rect.top, view.top);
          const bottom = Math.min(rect.bottom, view.bottom);
          if (right <= left || bottom <= top_) continue;
          if (left < box.right && right > box.left && top_ < box.bottom && bottom > box.top)
            covered.add(`${element.tagName.toLowerCase()} "${(element.textContent ?? "").trim().slice(0, 40)}"`);
        }
        if (top >= scroller.scrollHeight - scroller.clientHeight) break;
      }
      scroller.scrollTo(0, 0);
    }
    return [...covered];
  }, panelSelector);
}

// What of <main>'s page (or of the element `within` names) a user cannot read:
// any element that reaches past the left or right edge of its content box (of its
// border box with `padded` false, for a dialog whose close button sits in its
// padding), and a control or heading whose own text is cut without an ellipsis
// of the page's making.
export async function cutOff(page, within = "main > div", { padded = true } = {}) {
  return page.evaluate(([selector, inside]) => {
    const root = document.querySelector(selector);
    if (!root) return [`no ${selector}`];
    const frame = root.getBoundingClientRect();
    const style = getComputedStyle(root);
    const left = frame.left + (inside ? parseFloat(style.paddingLeft) : 0);
    const right = frame.right - (inside ? parseFloat(style.paddingRight) : 0);
    const cut = [];
    const describe = (element) => `${element.tagName.toLowerCase()} "${(element.textContent ?? "").trim().slice(0, 40)}"`;
    for (const element of root.querySelectorAll("*")) {
      const rect = element.getBoundingClientRect();
      if (rect.width === 0 || rect.height === 0) continue;
      if (rect.left < left - 0.5 || rect.right > right + 0.5) cut.push(`${describe(element)} runs off (${Math.round(rect.left)}..${Math.round(rect.right)} in ${Math.round(left)}..${Math.round(right)})`);
    }
    for (const element of root.querySelectorAll("button, [role=button], [role=tab], [role=switch], a, label, h1, h2, h3, kbd")) {
      if (element.getBoundingClientRect().width === 0) continue;
      if (element.scrollWidth > element.clientWidth + 1 && getComputedStyle(element).textOverflow !== "ellipsis") cut.push(`${describe(element)} is cut inside itself`);
    }
    return cut.slice(0, 12);
  }, [within, padded]);
}

// The buttons, switches and tabs of <main> and of any open dialog that have no
// accessible name (no label, no text, no title).
export async function unnamedControls(page) {
  return page.evaluate(() => {
    const nameOf = (element) => {
      const label = element.getAttribute("aria-label");
      if (label?.trim()) return label.trim();
      const labelledBy = element.getAttribute("aria-labelledby");
      if (labelledBy) return labelledBy.split(/\s+/).map((id) => document.getElementById(id)?.textContent ?? "").join(" ").trim();
      const forLabel = element.id ? document.querySelector(`label[for="${CSS.escape(element.id)}"]`)?.textContent : "";
      return (element.textContent ?? "").trim() || (forLabel ?? "").trim() || (element.getAttribute("title") ?? "").trim();
    };
    const roots = [document.querySelector("main"), ...document.querySelectorAll("[role=dialog], [role=alertdialog]")].filter(Boolean);
    const unnamed = [];
    for (const root of roots)
      for (const element of root.querySelectorAll("button, [role=button], [role=switch], [role=tab]"))
        if (element.getBoundingClientRect().width > 0 && nameOf(element) === "") unnamed.push(element.outerHTML.slice(0, 120));
    return unnamed;
  });
}

// Whether a click at the middle of the element reaches the element itself, not
// something drawn over it.
export async function takesItsClicks(locator) {
  return locator.evaluate((element) => {
    const rect = element.getBoundingClientRect();
    const hit = document.elementFromPoint(rect.left + rect.width / 2, rect.top + rect.height / 2);
    return hit !== null && (hit === element || element.contains(hit));
  });
}

// The page at rest: every animation and transition that ends has ended (the
// theme's fades, a chart drawing itself in; a spinner turning for ever is not
// waited for) and a frame has been drawn after, so a screenshot or a measure
// sees the layout it settles on. Waits by frames, not by the clock.
export async function atRest(page) {
  await page.evaluate(async () => {
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const ending = () =>
      document.getAnimations().filter((animation) => animation.playState === "running" && animation.effect?.getComputedTiming().endTime !== Infinity);
    await document.fonts.ready;
    for (let running = ending(); running.length > 0; running = ending()) {
      await Promise.all(running.map((animation) => animation.finished.catch(() => undefined)));
      await frame();
    }
    await frame();
  });
}

// The main view's scroll at rest: its position and height the same over ten
// frames in a row, so a jump or smooth scroll under way has ended and what the
// page read meanwhile has been laid out.
export async function scrollAtRest(page, within = "main") {
  await page.locator(within).evaluate(
    (scroller) =>
      new Promise((resolve) => {
        let last = "";
        let steady = 0;
        const look = () => {
          const now = `${scroller.scrollTop}:${scroller.scrollHeight}`;
          steady = now === last ? steady + 1 : 0;
          last = now;
          if (steady >= 10) resolve();
          else requestAnimationFrame(look);
        };
        requestAnimationFrame(look);
      }),
  );
}
