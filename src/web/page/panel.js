// The panel in the browser. Every place and size comes from /layout.json, the table the
// program's own windows are built from; the state comes over the WebSocket, and every click,
// press and release goes back over it as the operator's action.
"use strict";
(() => {
  const MENU_BAR = 300;  // twips
  // The window's layout is shown while it fits the browser's window at this scale or more
  // (pixels per twip): its text is then 21 px or more, and every button and arrow, grown to
  // TARGET about its centre where it is smaller, still clears its neighbours (the closest lie
  // 105 twips apart, 13.6 px here, and two grow 5.5 px each). Below it the frames stand in one
  // column, or in two where two fit at COLUMNS_SCALE, each at the window's proportions.
  const WINDOW_SCALE = 0.13;
  const COLUMNS_SCALE = 0.15;
  const ONE_COLUMN_MOST = 0.22;  // a single column no larger than this, however wide
  const GAP = 60;                // twips between and around the frames in columns
  const TARGET = 44;             // px: the least a button or arrow is, either way
  const KEY_HOLD_DELAY = 500;    // ms: a key still down without repeating starts the hold
  const POINTER_HOLD_DELAY = 400;  // ms: a pointer still down starts the hold
  const boxes = new Map();   // "Text1" -> {el, part}
  const arrows = new Map();  // "GRAT_UP_COM" -> element
  const checks = new Map();  // menu item name -> element
  let layout = null;
  let socket = null;
  let pressId = 0;
  let held = null;  // {id, el}
  let key = null;   // the step key down on an arrow: {key, name, el, timer, holding}
  let pointer = null;  // the pointer down on an arrow: {id, name, el, timer, holding}
  let retry = 500;
  let topZ = 10;
  const opened = [];  // the sheets and messages shown, the last opened last (on top)

  // The run's token comes in the address's fragment, which the browser sends nowhere; the page
  // keeps it for this tab only (a reload goes on working) and shows it to the program itself:
  // as a bearer for /layout.json and as the WebSocket's first message. It is never a cookie,
  // which the browser would send to every port of this host.
  const TOKEN_KEY = "telvis-token";
  const NEEDS_TOKEN = "This panel needs its address with the token, as the program printed " +
                      "it at start: web panel: " + location.protocol + "//" + location.host +
                      "/#token=TOKEN";
  function takeToken() {
    const m = /(?:^#|&)token=([A-Za-z0-9_-]+)/.exec(location.hash);
    if (m) {
      sessionStorage.setItem(TOKEN_KEY, m[1]);
      history.replaceState(null, "", location.pathname + location.search);
    }
    return sessionStorage.getItem(TOKEN_KEY);
  }
  const token = takeToken();
  // A token given to a page already open (only the fragment changed: no new load) starts it
  // afresh.
  window.addEventListener("hashchange", () => {
    if (/(?:^#|&)token=/.test(location.hash)) location.reload();
  });

  function needsToken() {
    sessionStorage.removeItem(TOKEN_KEY);
    const link = document.getElementById("link");
    link.textContent = NEEDS_TOKEN;
    link.hidden = false;
    document.body.dataset.link = "token";
  }

  const root = document.documentElement;
  const tw = (n) => `calc(var(--tw) * ${n})`;

  function el(tag, className, parent, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    if (parent) parent.appendChild(e);
    return e;
  }

  function place(e, left, top, width, height) {
    e.style.left = tw(left);
    e.style.top = tw(top);
    if (width !== undefined) e.style.width = tw(width);
    if (height !== undefined) e.style.height = tw(height);
  }

  // A button or arrow: at its place, grown about its centre to TARGET where it is smaller.
  function placeTarget(e, left, top, width, height) {
    const grow = (n) => `max(0px, ${TARGET}px - ${tw(n)}) / 2`;
    e.style.left = `calc(${tw(left)} - ${grow(width)})`;
    e.style.top = `calc(${tw(top)} - ${grow(height)})`;
    e.style.width = `max(${TARGET}px, ${tw(width)})`;
    e.style.height = `max(${TARGET}px, ${tw(height)})`;
  }

  function send(message) {
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
  }

  // --- arrows: a press and a release, each with the press's number, so a release always
  // ends the press it belongs to, however late that press arrives.
  function press(name, e) {
    release();
    held = { id: ++pressId, el: e };
    e.classList.add("held");
    send({ op: "press", name, id: held.id });
  }

  function release() {
    if (!held) return;
    send({ op: "release", id: held.id });
    held.el.classList.remove("held");
    held = null;
  }

  const TRIANGLES = {
    up: "50,15 88,80 12,80", down: "12,20 88,20 50,85",
    left: "15,50 80,12 80,88", right: "20,12 85,50 20,88",
  };

  // The arrow's step keys: Space, Enter and the cursor key of its direction. A key's press
  // makes one step; kept down, the key starts a hold at its first repeat (or after
  // KEY_HOLD_DELAY when it does not repeat), and its release ends it, as in the window.
  const STEP_KEYS = { up: "ArrowUp", down: "ArrowDown", left: "ArrowLeft", right: "ArrowRight" };

  function keyHold() {
    if (!key || key.holding) return;
    clearTimeout(key.timer);
    key.holding = true;
    press(key.name, key.el);
  }

  function letGoOfKey() {
    if (!key) return;
    clearTimeout(key.timer);
    const holding = key.holding;
    key = null;
    if (holding) release();
  }

  function pointerHold() {
    if (!pointer || pointer.holding) return;
    pointer.holding = true;
    press(pointer.name, pointer.el);
  }

  function letGoOfPointer() {
    if (!pointer) return;
    clearTimeout(pointer.timer);
    const p = pointer;
    pointer = null;
    if (p.holding) {
      release();
    } else {
      p.el.classList.remove("held");
    }
  }

  function arrow(parent, part) {
    const b = el("button", "part arrow", parent);
    b.type = "button";
    b.dataset.control = part.name;
    b.setAttribute("aria-label", part.accessible || part.name);
    b.title = part.accessible || part.name;
    b.innerHTML = `<svg viewBox="0 0 100 100" aria-hidden="true"><polygon points="${
        TRIANGLES[part.direction]}" fill="#c0c0c0" stroke="#000" stroke-width="6"/></svg>`;
    // A tap or click is one step, as a key's press; a pointer kept down past
    // POINTER_HOLD_DELAY starts the hold, and its lifting ends it.
    b.addEventListener("pointerdown", (ev) => {
      if (ev.button !== 0) return;
      ev.preventDefault();
      if (key || held || pointer) return;  // one at a time
      b.setPointerCapture(ev.pointerId);
      pointer = { id: ev.pointerId, name: part.name, el: b, holding: false,
                  timer: setTimeout(pointerHold, POINTER_HOLD_DELAY) };
      b.classList.add("held");
      send({ op: "tap", name: part.name });
    });
    // A touch kept down is a hold, not a request for the browser's menu.
    b.addEventListener("contextmenu", (ev) => ev.preventDefault());
    for (const end of ["pointerup", "pointercancel", "lostpointercapture"]) {
      b.addEventListener(end, (ev) => {
        if (pointer && pointer.id === ev.pointerId) letGoOfPointer();
      });
    }
    b.addEventListener("keydown", (ev) => {
      if (ev.ctrlKey || ev.altKey || ev.metaKey) return;
      if (ev.key !== " " && ev.key !== "Enter" && ev.key !== STEP_KEYS[part.direction]) return;
      ev.preventDefault();  // no scrolling, no click
      if (ev.repeat) {
        if (key && key.key === ev.key) keyHold();
        return;
      }
      if (key || held || pointer) return;  // one key at a time, and none during a pointer's
      key = { key: ev.key, name: part.name, el: b, holding: false,
              timer: setTimeout(keyHold, KEY_HOLD_DELAY) };
      send({ op: "tap", name: part.name });
    });
    b.addEventListener("keyup", (ev) => {
      if (key && ev.key === key.key) letGoOfKey();
    });
    b.addEventListener("blur", () => {
      letGoOfKey();
      letGoOfPointer();
      release();
    });
    arrows.set(part.name, b);
    return b;
  }

  // A status box's name: its control and its text, "SYNC: INT"; only "SYNC" while empty.
  function boxName(part, text) {
    const shown = text.trim();
    return shown ? `${part.accessible}: ${shown}` : part.accessible;
  }

  function buildParts(parent, frames, parts) {
    for (const part of parts) {
      const holder = part.frame >= 0 ? frames[part.frame] : parent;
      let e;
      if (part.kind === "box") {
        e = el("div", "part box", holder);
        e.dataset.box = part.name;
        e.dataset.status = part.status.join(" ");
        e.dataset.statusText = "";
        // A live region: a change of its text is announced, once.
        e.setAttribute("role", "status");
        e.setAttribute("aria-atomic", "true");
        e.setAttribute("aria-label", boxName(part, ""));
        boxes.set(part.name, { el: e, part });
      } else if (part.kind === "button") {
        e = el("button", "part", holder, part.caption);
        e.type = "button";
        e.dataset.control = part.name;
        if (part.accessible) e.setAttribute("aria-label", part.accessible);
        e.addEventListener("click", () => send({ op: "click", name: part.name }));
      } else if (part.kind === "arrow") {
        e = arrow(holder, part);
      } else {
        e = el("div", "part label", holder, part.caption);
      }
      if (part.yellow) e.classList.add("yellow");
      if (part.kind === "button" || part.kind === "arrow") {
        placeTarget(e, part.left, part.top, part.width, part.height);
      } else {
        place(e, part.left, part.top, part.width, part.height);
      }
    }
  }

  // --- sheets: the help and calibration windows, and the failure reports, as panels of the
  // page. Each fits the browser's window and scrolls inside itself; the last one opened is on
  // top, and Escape closes it.
  function sheet(id, title, win, onClose) {
    const s = el("div", "sheet", document.body);
    s.id = id;
    s.hidden = true;
    s.setAttribute("role", "dialog");
    s.setAttribute("aria-label", title);
    s.win = win;
    s.onClose = onClose;
    const bar = el("div", "title", s);
    el("span", "", bar, title);
    const close = el("button", "close", bar, "\u00d7");
    close.type = "button";
    close.setAttribute("aria-label", "close");
    close.addEventListener("click", () => closeSheet(s));
    const inside = el("div", "inside", s);
    inside.style.width = tw(win.width);
    inside.style.height = tw(win.height);
    return { sheet: s, inside };
  }

  function buildSheets() {
    const cal = sheet("calibration", layout.calibration.title, layout.calibration,
                      () => send({ op: "close-calibration" }));
    buildParts(cal.inside, [], layout.calibration.parts);
    const help = sheet("help", layout.help.title, layout.help);
    const text = el("pre", "text", help.inside);
    text.id = "help-text";
    text.tabIndex = 0;  // its keys scroll it
    text.setAttribute("aria-label", "help text");
  }

  function raise(e) {
    const at = opened.indexOf(e);
    if (at >= 0) opened.splice(at, 1);
    opened.push(e);
    e.style.zIndex = ++topZ;
  }

  function forget(e) {
    const at = opened.indexOf(e);
    if (at >= 0) opened.splice(at, 1);
  }

  // Within the browser's window: at the window's place where it fits there, else moved in;
  // never larger than the browser's window (its inside scrolls).
  function placeSheet(s) {
    if (s.hidden) return;
    const narrow = document.body.classList.contains("narrow");
    const vw = root.clientWidth;
    const vh = root.clientHeight;
    // The calibration window keeps its arrows at TARGET or more; the help text is 16 px or more.
    const scale = parseFloat(getComputedStyle(root).getPropertyValue("--tw")) || 0.1;
    const fits = Math.min(scale, (vw - 4) / s.win.width);
    s.style.setProperty("--tw", `${Math.max(fits, TARGET / 495)}px`);
    const w = s.offsetWidth;
    const h = s.offsetHeight;
    let left = (vw - w) / 2;
    let top = (vh - h) / 2;
    if (!narrow) {
      const panel = document.getElementById("window").getBoundingClientRect();
      left = panel.left + scale * Math.max(0, s.win.left);
      top = panel.top + scale * (MENU_BAR + Math.max(0, s.win.top));
    }
    // Below the menu button, where there is one.
    const least = narrow ? document.getElementById("menu-button").offsetHeight : 0;
    s.style.left = `${Math.max(0, Math.min(left, vw - w))}px`;
    s.style.top = `${Math.max(least, Math.min(top, vh - h))}px`;
  }

  function openSheet(id) {
    const s = document.getElementById(id);
    s.returnFocus = document.activeElement;
    s.hidden = false;
    raise(s);
    placeSheet(s);
    const first = s.querySelector("button.arrow, .text") || s.querySelector("button");
    if (first) first.focus();
  }

  function closeSheet(s) {
    if (s.hidden) return;
    s.hidden = true;
    forget(s);
    if (s.onClose) s.onClose();
    // The focus goes back where it was, else to the sheet now on top.
    const back = s.returnFocus;
    if (back && back.isConnected && back.offsetParent) {
      back.focus();
    } else if (opened.length) {
      const under = opened[opened.length - 1];
      const first = under.querySelector("button.arrow, .text") || under.querySelector("button");
      if (first) first.focus();
    } else if (document.body.classList.contains("narrow")) {
      document.getElementById("menu-button").focus();
    }
  }

  function toggleSheet(id, opening) {
    const s = document.getElementById(id);
    if (s.hidden) {
      if (opening) opening();
      openSheet(id);
    } else {
      closeSheet(s);
    }
  }

  function closeTop() {
    const top = opened[opened.length - 1];
    if (!top) return false;
    if (top.classList.contains("sheet")) {
      closeSheet(top);
    } else {
      top.remove();  // a failure report
      forget(top);
    }
    return true;
  }

  // --- menus: the window's, by pointer and by keyboard (F10 to the bar; the cursor keys,
  // Enter, Space and Escape within). Below the breakpoint the bar is folded into one button.
  function closeMenus() {
    for (const m of document.querySelectorAll("#menus .open")) {
      m.classList.remove("open");
      if (m.hasAttribute("aria-expanded")) m.setAttribute("aria-expanded", "false");
    }
  }

  function foldMenus(open) {
    document.body.classList.toggle("menus-open", open);
    document.getElementById("menu-button").setAttribute("aria-expanded", String(open));
    if (!open) closeMenus();
  }

  function menuAction(name) {
    closeMenus();
    foldMenus(false);
    if (name === "HELP_FILE") {
      toggleSheet("help", () => send({ op: "help" }));
    } else if (name === "CALIBRATE") {
      toggleSheet("calibration");
    } else {
      send({ op: "menu", name });
    }
  }

  function openEntry(e) {
    e.classList.add("open");
    e.setAttribute("aria-expanded", "true");
  }

  function firstItem(e) {
    return e.querySelector(":scope > .items > .item");
  }

  function buildItems(parent, items) {
    const list = el("div", "items", parent);
    list.setAttribute("role", "menu");
    for (const item of items) {
      const e = el("div", "item", list, item.caption);
      e.dataset.menu = item.name;
      e.tabIndex = -1;
      e.setAttribute("role", item.check ? "menuitemcheckbox" : "menuitem");
      if (item.items) {
        e.classList.add("sub");
        e.setAttribute("aria-haspopup", "menu");
        e.setAttribute("aria-expanded", "false");
        buildItems(e, item.items);
      }
      e.addEventListener("click", (ev) => {
        ev.stopPropagation();
        if (ev.target !== e) return;  // an entry of its submenu
        if (item.items) {
          if (e.classList.contains("open")) {
            e.classList.remove("open");
            e.setAttribute("aria-expanded", "false");
          } else {
            openEntry(e);
          }
        } else {
          menuAction(item.name);
        }
      });
      if (item.check) {
        e.setAttribute("aria-checked", "false");
        checks.set(item.name, e);
      }
    }
  }

  // The keys in the menus, as in the window's.
  function menuKey(ev) {
    const e = ev.target.closest("#menus [role^=menuitem]");
    if (!e) return;
    const top = e.classList.contains("menu");
    const bar = [...document.querySelectorAll("#menus > .menu")];
    const siblings = top ? bar : [...e.parentElement.children];
    const at = siblings.indexOf(e);
    const owner = top ? null : e.parentElement.parentElement;  // the entry whose list it is
    const topOf = e.closest(".menu");
    const across = (step) => {
      const next = bar[(bar.indexOf(topOf) + step + bar.length) % bar.length];
      const wasOpen = topOf.classList.contains("open");
      closeMenus();
      next.focus();
      if (wasOpen && next.querySelector(".items")) openEntry(next);
    };
    // Escape on the bar with no menu open is the page's: it closes the sheet on top.
    const barOpen = e.classList.contains("open") || document.body.classList.contains("menus-open");
    if (ev.key === "Escape" && top && !barOpen) return;
    const go = {
      ArrowDown: () => {
        if (top) {
          if (!e.querySelector(".items")) return;
          openEntry(e);
          firstItem(e).focus();
        } else {
          siblings[(at + 1) % siblings.length].focus();
        }
      },
      ArrowUp: () => {
        if (!top) siblings[(at - 1 + siblings.length) % siblings.length].focus();
      },
      ArrowRight: () => {
        if (!top && e.classList.contains("sub")) {
          openEntry(e);
          firstItem(e).focus();
        } else {
          across(1);
        }
      },
      ArrowLeft: () => {
        if (!top && !owner.classList.contains("menu")) {
          owner.classList.remove("open");
          owner.setAttribute("aria-expanded", "false");
          owner.focus();
        } else {
          across(-1);
        }
      },
      Enter: () => {
        if (e.querySelector(".items")) {
          openEntry(e);
          firstItem(e).focus();
        } else {
          e.click();
        }
      },
      Escape: () => {
        if (top) {
          closeMenus();
          foldMenus(false);
          const b = document.getElementById("menu-button");
          if (document.body.classList.contains("narrow")) b.focus();
        } else {
          owner.classList.remove("open");
          owner.setAttribute("aria-expanded", "false");
          owner.focus();
        }
      },
      Tab: () => closeMenus(),
    };
    go[" "] = go.Enter;
    if (!go[ev.key]) return;
    if (ev.key !== "Tab") ev.preventDefault();
    ev.stopPropagation();
    go[ev.key]();
  }

  function buildMenus() {
    const bar = document.getElementById("menus");
    for (const menu of layout.menus) {
      const m = el("div", "menu", bar, menu.caption);
      m.dataset.menu = menu.name;
      m.tabIndex = 0;
      m.setAttribute("role", "menuitem");
      if (menu.items) {
        m.setAttribute("aria-haspopup", "menu");
        m.setAttribute("aria-expanded", "false");
        buildItems(m, menu.items);
        m.addEventListener("click", (ev) => {
          if (ev.target !== m) return;
          const open = m.classList.contains("open");
          closeMenus();
          if (!open) openEntry(m);
          ev.stopPropagation();
        });
      } else {
        m.addEventListener("click", (ev) => {
          ev.stopPropagation();
          menuAction(menu.name);
        });
      }
    }
    bar.addEventListener("keydown", menuKey);
    for (const holder of [bar, document.getElementById("menu-button")]) {
      const name = el("span", "instrument", holder);
      name.hidden = true;
    }
    const button = document.getElementById("menu-button");
    button.addEventListener("click", (ev) => {
      ev.stopPropagation();
      const open = !document.body.classList.contains("menus-open");
      foldMenus(open);
      if (open) bar.querySelector(".menu").focus();
    });
    document.addEventListener("click", (ev) => {
      closeMenus();
      if (!ev.target.closest("#menus")) foldMenus(false);
    });
  }

  function build() {
    const main = layout.main;
    const panel = document.getElementById("panel");
    const frames = main.frames.map((f) => {
      const e = el("div", "frame", panel);
      e.dataset.frame = f.name;
      el("span", "caption", e, f.caption);
      place(e, f.left, f.top, f.width, f.height);
      return e;
    });
    buildParts(panel, frames, main.parts);
    // Tab goes through the controls in the window's order, then to the menus and sheets.
    main.focus.forEach((name, i) => {
      const e = panel.querySelector(`[data-control="${name}"], [data-box="${name}"]`);
      if (e) e.tabIndex = i + 1;
    });
    buildMenus();
    buildSheets();
    fit();
  }

  function fit() {
    const main = layout.main;
    const width = main.width;
    const height = main.height + MENU_BAR;
    const win = document.getElementById("window");
    const panel = document.getElementById("panel");
    const body = document.body;
    const vw = window.innerWidth;
    const scale = Math.min(vw / width, window.innerHeight / height);
    const narrow = scale < WINDOW_SCALE;
    body.classList.toggle("narrow", narrow);
    root.classList.toggle("narrow", narrow);
    if (!narrow) foldMenus(false);
    if (!narrow) {
      root.style.setProperty("--tw", `${scale}px`);
      win.style.width = tw(width);
      win.style.height = tw(height);
      document.getElementById("menus").style.height = tw(MENU_BAR);
      place(panel, 0, MENU_BAR, main.width, main.height);
    } else {
      // The width left once the page may scroll (a scroll bar takes its own).
      const room = root.clientWidth;
      const f = main.frames;
      const two = Math.max(f[0].width + f[1].width, f[2].width + f[3].width) + 3 * GAP;
      const one = Math.max(...f.map((x) => x.width)) + 2 * GAP;
      const columns = room / two >= COLUMNS_SCALE ? 2 : 1;
      const s = columns === 2 ? room / two : Math.min(room / one, ONE_COLUMN_MOST);
      root.style.setProperty("--tw", `${s}px`);
      panel.style.setProperty("--columns", columns);
      for (const e of [win, panel]) {
        for (const p of ["left", "top", "width", "height"]) e.style[p] = "";
      }
      document.getElementById("menus").style.height = "";
    }
    for (const s of document.querySelectorAll(".sheet")) placeSheet(s);
    // Failure reports open below the menu bar (or the menu button), never under it.
    const bar = narrow ? document.getElementById("menu-button") : document.getElementById("menus");
    root.style.setProperty("--below-menus",
                           `${Math.ceil(bar.getBoundingClientRect().bottom) + 6}px`);
  }

  // --- what the panel says
  function show(view) {
    document.body.dataset.link = "up";
    for (const [name, box] of Object.entries(view.boxes)) {
      const b = boxes.get(name);
      if (!b) continue;
      const e = b.el;
      // Only a change is written: a live region announces each writing.
      if (e.textContent !== box.text) {
        e.textContent = box.text;
        e.dataset.statusText = box.text.trim();
        e.setAttribute("aria-label", boxName(b.part, box.text));
      }
      e.style.background = box.colour || "";
    }
    for (const [name, on] of Object.entries(view.checks)) {
      const e = checks.get(name);
      if (!e) continue;
      e.classList.toggle("checked", on);
      e.setAttribute("aria-checked", String(on));
    }
    // Each arrow of a level or gain shows its number, current during holds too; a touch
    // screen shows no tooltip.
    for (const [name, level] of Object.entries(view.levels || {})) {
      const e = arrows.get(name);
      if (!e || e.getAttribute("aria-description") === level.text) continue;
      e.setAttribute("aria-description", level.text);
      e.title = level.text;
      e.dataset.level = level.value === null ? "" : level.value;
      let number = e.querySelector(".level");
      if (!number) {
        number = el("span", "level", e);
        number.setAttribute("aria-hidden", "true");  // the description says it
      }
      number.textContent = level.value === null ? "not set" : String(level.value);
    }
    document.body.classList.toggle("busy", !!view.busy);
    showName(view.name || "");
    // RECALL: a memory that holds no setup is marked; PORT: each port's device.
    if (view.memories) {
      for (let n = 1; n <= 8; ++n) {
        note(`RCL${n}`, view.memories.includes(n) ? "" : "empty");
      }
    }
    for (const [name, d] of Object.entries(view.devices || {})) {
      note(name, d.chosen ? d.device : `${d.device} (not chosen)`);
    }
  }

  // A word beside a menu item: its state, or what it stands for; none when empty.
  function note(name, text) {
    const item = document.querySelector(`#menus [data-menu="${name}"]`);
    if (!item) return;
    let e = item.querySelector(":scope > .note");
    if (!e) e = el("span", "note", item);  // read with the item's name: "3 empty"
    if (e.textContent !== text) e.textContent = text;
    item.classList.toggle("empty", text === "empty");
  }

  // The instrument's name, when the panel was given one: in the title and the header.
  function showName(name) {
    const title = name ? `Brennic Telvis - ${name}` : "Brennic Telvis";
    if (document.title !== title) document.title = title;
    for (const e of document.querySelectorAll(".instrument")) {
      e.textContent = name;
      e.hidden = !name;
    }
  }

  function message(m) {
    const list = document.getElementById("messages");
    const e = el("div", "message", list);
    e.setAttribute("role", "alert");
    el("div", "title", e, m.title);
    el("div", "text", e, m.text);
    if (m.detail) {
      const d = el("details", "", e);
      el("summary", "", d, "Show Details...");
      d.appendChild(document.createTextNode(m.detail));
    }
    const ok = el("button", "", e, "OK");
    ok.type = "button";
    ok.addEventListener("click", () => {
      e.remove();
      forget(e);
    });
    while (list.children.length > 5) {
      forget(list.firstChild);
      list.firstChild.remove();
    }
    opened.push(e);
    list.style.zIndex = ++topZ;  // the last opened is on top, over any sheet
  }

  function connect() {
    const scheme = location.protocol === "https:" ? "wss" : "ws";
    socket = new WebSocket(`${scheme}://${location.host}/ws`);
    const link = document.getElementById("link");
    socket.addEventListener("open", () => {
      socket.send(JSON.stringify({ op: "token", token }));
    });
    socket.addEventListener("message", (ev) => {
      const m = JSON.parse(ev.data);
      if (m.t === "view") {
        link.hidden = true;
        retry = 500;
        show(m);
      }
      else if (m.t === "message") message(m);
      else if (m.t === "help") document.getElementById("help-text").textContent = m.text;
    });
    socket.addEventListener("close", (ev) => {
      if (ev.code === 4001) {  // not this run's token: trying again would not help
        needsToken();
        return;
      }
      document.body.dataset.link = "down";
      if (key) clearTimeout(key.timer);
      key = null;
      if (pointer) clearTimeout(pointer.timer);
      if (pointer) pointer.el.classList.remove("held");
      pointer = null;
      if (held) {
        held.el.classList.remove("held");
        held = null;
      }
      link.textContent = "The panel cannot be reached; trying again...";
      link.hidden = false;
      setTimeout(connect, retry);
      retry = Math.min(retry * 2, 5000);
    });
  }

  window.addEventListener("resize", () => layout && fit());
  // Escape closes an open menu, else the sheet or report on top; F10 goes to the menus.
  document.addEventListener("keydown", (ev) => {
    if (ev.key === "Escape") {
      if (document.querySelector("#menus .open") || document.body.classList.contains("menus-open")) {
        closeMenus();
        foldMenus(false);
      } else if (!closeTop()) {
        return;
      }
      ev.preventDefault();
    } else if (ev.key === "F10" && layout) {
      ev.preventDefault();
      if (document.body.classList.contains("narrow")) foldMenus(true);
      document.querySelector("#menus > .menu").focus();
    }
  });
  // A window or tab left during a hold hears no release: the hold, and a key's, end here.
  const letGo = () => {
    letGoOfKey();
    letGoOfPointer();
    release();
  };
  window.addEventListener("blur", letGo);
  document.addEventListener("visibilitychange", letGo);

  if (!token) {
    needsToken();
  } else {
    fetch("/layout.json", { headers: { Authorization: "Bearer " + token } })
      .then((r) => {
        if (r.status === 403) throw new Error("token");
        return r.json();
      })
      .then((l) => {
        layout = l;
        // The panel's colours are the layout's, as every front end has them.
        for (const [name, value] of Object.entries(layout.colours)) {
          document.documentElement.style.setProperty("--" + name, value);
        }
        build();
        connect();
      })
      .catch((e) => {
        if (e.message === "token") return needsToken();
        console.error(e);
        const link = document.getElementById("link");
        link.textContent = "The panel cannot be reached; reload the page to try again.";
        link.hidden = false;
      });
  }
})();
