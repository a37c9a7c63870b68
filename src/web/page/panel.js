// The panel in the browser. Every place and size comes from /layout.json, the table the
// program's own windows are built from; the state comes over the WebSocket, and every click,
// press and release goes back over it as the operator's action.
"use strict";
(() => {
  const MENU_BAR = 300;  // twips
  const boxes = new Map();   // "Text1" -> element
  const checks = new Map();  // menu item name -> element
  let layout = null;
  let socket = null;
  let pressId = 0;
  let held = null;  // {id, el}
  let retry = 500;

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

  function arrow(parent, part) {
    const b = el("button", "part arrow", parent);
    b.type = "button";
    b.dataset.control = part.name;
    b.setAttribute("aria-label", part.name);
    b.innerHTML = `<svg viewBox="0 0 100 100" aria-hidden="true"><polygon points="${
        TRIANGLES[part.direction]}" fill="#c0c0c0" stroke="#000" stroke-width="6"/></svg>`;
    b.addEventListener("pointerdown", (ev) => {
      if (ev.button !== 0) return;
      ev.preventDefault();
      b.setPointerCapture(ev.pointerId);
      press(part.name, b);
    });
    for (const end of ["pointerup", "pointercancel", "lostpointercapture"]) {
      b.addEventListener(end, release);
    }
    b.addEventListener("keydown", (ev) => {
      if ((ev.key === " " || ev.key === "Enter") && !ev.repeat) press(part.name, b);
    });
    b.addEventListener("keyup", (ev) => {
      if (ev.key === " " || ev.key === "Enter") release();
    });
    b.addEventListener("blur", release);
    return b;
  }

  function buildParts(parent, frames, parts) {
    for (const part of parts) {
      const holder = part.frame >= 0 ? frames[part.frame] : parent;
      let e;
      if (part.kind === "box") {
        e = el("div", "part box", holder);
        e.dataset.box = part.name;
        e.dataset.status = part.status.join(" ");
        boxes.set(part.name, e);
      } else if (part.kind === "button") {
        e = el("button", "part", holder, part.caption);
        e.type = "button";
        e.dataset.control = part.name;
        e.addEventListener("click", () => send({ op: "click", name: part.name }));
      } else if (part.kind === "arrow") {
        e = arrow(holder, part);
      } else {
        e = el("div", "part label", holder, part.caption);
      }
      if (part.yellow) e.classList.add("yellow");
      place(e, part.left, part.top, part.width, part.height);
    }
  }

  // --- sheets: the help and calibration windows as panels of the page
  function sheet(id, title, win, onClose) {
    const s = el("div", "sheet", document.getElementById("window"));
    s.id = id;
    s.hidden = true;
    const bar = el("div", "title", s);
    el("span", "", bar, title);
    const close = el("button", "", bar, "\u00d7");
    close.type = "button";
    close.setAttribute("aria-label", "close");
    close.addEventListener("click", () => {
      s.hidden = true;
      if (onClose) onClose();
    });
    const inside = el("div", "inside", s);
    inside.style.width = tw(win.width);
    inside.style.height = tw(win.height);
    s.style.left = tw(Math.max(0, win.left));
    s.style.top = tw(MENU_BAR + Math.max(0, win.top));
    return { sheet: s, inside };
  }

  function buildSheets() {
    const cal = sheet("calibration", layout.calibration.title, layout.calibration,
                      () => send({ op: "close-calibration" }));
    buildParts(cal.inside, [], layout.calibration.parts);
    const help = sheet("help", layout.help.title, layout.help);
    const text = el("pre", "text", help.inside);
    text.id = "help-text";
    place(text, 0, 0, layout.help.box.width, layout.help.box.height);
  }

  function openSheet(id) {
    const s = document.getElementById(id);
    if (!s.hidden) return;
    s.hidden = false;
    const first = s.querySelector("button.arrow");
    if (first) first.focus();
  }

  // --- menus
  function closeMenus() {
    for (const m of document.querySelectorAll(".menu.open")) m.classList.remove("open");
  }

  function menuAction(name) {
    closeMenus();
    if (name === "HELP_FILE") {
      send({ op: "help" });
      openSheet("help");
    } else if (name === "CALIBRATE") {
      openSheet("calibration");
    } else {
      send({ op: "menu", name });
    }
  }

  function buildItems(parent, items) {
    const list = el("div", "items", parent);
    for (const item of items) {
      const e = el("div", "item", list, item.caption);
      e.dataset.menu = item.name;
      if (item.items) {
        e.classList.add("sub");
        buildItems(e, item.items);
      } else {
        e.addEventListener("click", (ev) => {
          ev.stopPropagation();
          menuAction(item.name);
        });
      }
      if (item.check) checks.set(item.name, e);
    }
  }

  function buildMenus() {
    const bar = document.getElementById("menus");
    bar.style.height = tw(MENU_BAR);
    for (const menu of layout.menus) {
      const m = el("div", "menu", bar, menu.caption);
      m.dataset.menu = menu.name;
      if (menu.items) {
        buildItems(m, menu.items);
        m.addEventListener("click", (ev) => {
          const open = m.classList.contains("open");
          closeMenus();
          if (!open) m.classList.add("open");
          ev.stopPropagation();
        });
      } else {
        m.addEventListener("click", () => menuAction(menu.name));
      }
    }
    document.addEventListener("click", closeMenus);
  }

  function build() {
    const main = layout.main;
    const panel = document.getElementById("panel");
    place(panel, 0, MENU_BAR, main.width, main.height);
    const frames = main.frames.map((f) => {
      const e = el("div", "frame", panel);
      e.dataset.frame = f.name;
      el("span", "caption", e, f.caption);
      place(e, f.left, f.top, f.width, f.height);
      return e;
    });
    buildParts(panel, frames, main.parts);
    buildMenus();
    buildSheets();
    fit();
  }

  function fit() {
    const width = layout.main.width;
    const height = layout.main.height + MENU_BAR;
    const scale = Math.min(window.innerWidth / width, window.innerHeight / height);
    root.style.setProperty("--tw", `${scale}px`);
    const win = document.getElementById("window");
    win.style.width = tw(width);
    win.style.height = tw(height);
  }

  // --- what the panel says
  function show(view) {
    document.body.dataset.link = "up";
    for (const [name, box] of Object.entries(view.boxes)) {
      const e = boxes.get(name);
      if (!e) continue;
      e.textContent = box.text;
      e.style.background = box.colour || "";
    }
    for (const [name, on] of Object.entries(view.checks)) {
      const e = checks.get(name);
      if (e) e.classList.toggle("checked", on);
    }
    document.body.classList.toggle("busy", !!view.busy);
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
    ok.addEventListener("click", () => e.remove());
    while (list.children.length > 5) list.firstChild.remove();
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
  window.addEventListener("blur", release);
  document.addEventListener("visibilitychange", release);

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
        build();
        connect();
      })
      .catch((e) => {
        if (e.message === "token") return needsToken();
        const link = document.getElementById("link");
        link.textContent = "The panel cannot be reached; reload the page to try again.";
        link.hidden = false;
      });
  }
})();
