// The station page: renders the run from its event stream. The first message of every
// connection is the whole state ("snapshot"); later ones ("update") carry the header fields and
// only the boards that changed. Board names and errors come from job files and boards, so text
// goes into the page through textContent only.
"use strict";

const STATE_WORDS = {
  waiting: "waiting",
  running: "running",
  passed: "passed",
  failed: "failed",
  interrupted: "interrupted",
  not_run: "not run",
};

const run = { job: "", run_dir: "", finished: false, progress: 0, counts: {}, boards: [] };
const tiles = []; // by board index: { root, parts, receivedAt }
let connected = false;

function byId(id) {
  return document.getElementById(id);
}

// "1:05", or "1:02:05" from an hour on.
function formatElapsed(seconds) {
  const total = Math.max(0, Math.floor(seconds));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, "0");
  return h > 0 ? h + ":" + String(m).padStart(2, "0") + ":" + s : m + ":" + s;
}

// Rounded down, so that a step at 99.6 % does not read as done.
function percentText(percent) {
  return typeof percent === "number" ? Math.floor(percent) + "%" : "";
}

function setBar(bar, percent) {
  const fill = bar.firstChild;
  if (typeof percent === "number") {
    const clamped = Math.min(100, Math.max(0, percent));
    bar.classList.remove("unknown");
    bar.setAttribute("aria-valuenow", String(Math.floor(clamped)));
    fill.style.width = clamped + "%";
  } else {
    bar.classList.add("unknown");
    bar.removeAttribute("aria-valuenow");
    fill.style.width = "";
  }
}

function element(tag, className, parent) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (parent) parent.appendChild(node);
  return node;
}

function makeBar(label, parent) {
  const bar = element("div", "bar", parent);
  bar.setAttribute("role", "progressbar");
  bar.setAttribute("aria-label", label);
  bar.setAttribute("aria-valuemin", "0");
  bar.setAttribute("aria-valuemax", "100");
  element("div", "fill", bar);
  return bar;
}

function makeTile() {
  const root = element("article", "tile");
  const parts = {};
  const top = element("div", "line", root);
  parts.name = element("span", "name", top);
  parts.state = element("span", "state", top);
  parts.device = element("div", "device", root);
  parts.serial = element("div", "serial", root);
  const step = element("div", "line", root);
  parts.step = element("span", "step", step);
  parts.elapsed = element("span", "elapsed", step);
  parts.activity = element("div", "activity line", root);
  const progress = element("div", "line progress", root);
  parts.bar = makeBar("Step progress", progress);
  parts.percent = element("span", "percent", progress);
  parts.error = element("div", "error", root);
  parts.hint = element("div", "hint", root);
  // A click (or Enter) shows a clamped error and hint whole; it changes nothing but the view.
  root.tabIndex = 0;
  const toggle = () => root.classList.toggle("open");
  root.addEventListener("click", toggle);
  root.addEventListener("keydown", (e) => {
    if (e.key === "Enter") toggle();
  });
  return { root, parts, receivedAt: 0 };
}

function stepText(board) {
  if (!board.step_index) return "";
  return "step " + board.step_index + "/" + board.step_count + " " + board.command;
}

function renderTile(tile, board) {
  const p = tile.parts;
  const state = STATE_WORDS[board.state] ? board.state : "waiting";
  tile.root.dataset.state = state;
  tile.root.dataset.board = board.name;
  tile.root.setAttribute("aria-label", board.name + ": " + STATE_WORDS[state]);
  p.name.textContent = board.name;
  p.name.title = board.name;
  p.state.textContent = STATE_WORDS[state];
  p.device.textContent = board.device;
  p.device.title = board.device;
  p.serial.textContent = board.serial || "";
  p.step.textContent = stepText(board);
  // A retry's board that passed before says where, in place of an activity.
  const activity = board.passed_in ? "passed in " + board.passed_in : board.activity || "";
  p.activity.textContent = activity;
  p.activity.title = activity;
  // A board that passed has done all of its work, whatever its last activity counted.
  const percent = state === "passed" ? 100 : board.percent;
  setBar(p.bar, percent);
  p.percent.textContent = percentText(percent);
  p.error.textContent = board.error || "";
  p.error.title = board.error || "";
  p.hint.textContent = board.hint || "";
  p.hint.title = board.hint || "";
  renderElapsed(tile, board);
}

// While a board runs, its time goes on from the moment its last message arrived. A board that
// never started has no time.
function renderElapsed(tile, board) {
  if (!board.step_index && board.state !== "running") {
    tile.parts.elapsed.textContent = "";
    return;
  }
  let seconds = board.elapsed_s || 0;
  if (board.state === "running" && !run.finished) {
    seconds += (performance.now() - tile.receivedAt) / 1000;
  }
  tile.parts.elapsed.textContent = formatElapsed(seconds);
}

function renderHeader() {
  byId("job").textContent = run.job;
  byId("run-dir").textContent = run.run_dir;
  for (const state of Object.keys(STATE_WORDS)) {
    const count = run.counts[state] || 0;
    document.querySelector('[data-count="' + state + '"]').textContent = String(count);
  }
  setBar(byId("overall-bar"), run.progress);
  byId("overall-percent").textContent = percentText(run.progress);
  // A background tab shows the title: the counts that matter go there.
  const counted = ["failed", "running", "passed", "waiting"]
    .filter((state) => run.counts[state])
    .map((state) => run.counts[state] + " " + STATE_WORDS[state]);
  document.title =
    run.job + ": " + percentText(run.progress) + " " + runStateText() +
    (counted.length ? " (" + counted.join(", ") + ")" : "");
  renderRunState();
}

// The verdict, readable from across the room: any failed board turns it to "failed N".
function runStateWord() {
  if (!connected) return "disconnected";
  if (run.counts.failed) return "failed";
  return run.finished ? "finished" : "live";
}

function runStateText() {
  const word = runStateWord();
  if (word === "failed") return "failed " + run.counts.failed;
  if (word === "live") return "running";
  if (word === "finished" && allPassed()) return "passed";
  if (word === "disconnected" && run.finished) {
    return (run.counts.failed ? "failed " + run.counts.failed : "finished") + ", disconnected";
  }
  return word;
}

function allPassed() {
  return Object.keys(run.counts).every((state) => state === "passed" || !run.counts[state]);
}

function renderRunState() {
  const node = byId("run-state");
  node.dataset.runState = runStateWord();
  node.dataset.finished = run.finished ? "yes" : "no";
  node.textContent = runStateText();
}

function applyBoard(board, now) {
  if (typeof board.index !== "number" || board.index < 0) return;
  while (tiles.length <= board.index) {
    const tile = makeTile();
    tiles.push(tile);
    byId("tiles").appendChild(tile.root);
  }
  run.boards[board.index] = board;
  tiles[board.index].receivedAt = now;
  renderTile(tiles[board.index], board);
}

function applyHeader(message) {
  for (const key of ["job", "run_dir", "finished", "progress", "counts"]) {
    if (key in message) run[key] = message[key];
  }
}

function onSnapshot(message) {
  const now = performance.now();
  applyHeader(message);
  const boards = message.boards || [];
  while (tiles.length > boards.length) tiles.pop().root.remove();
  run.boards = [];
  for (const board of boards) applyBoard(board, now);
  renderHeader();
}

function onUpdate(message) {
  const now = performance.now();
  applyHeader(message);
  for (const board of message.boards || []) applyBoard(board, now);
  renderHeader();
}

function parsed(handler) {
  return (event) => {
    let message;
    try {
      message = JSON.parse(event.data);
    } catch (error) {
      return; // a message we cannot read changes nothing
    }
    connected = true;
    handler(message);
  };
}

function tickElapsed() {
  run.boards.forEach((board, index) => {
    if (board && board.state === "running") renderElapsed(tiles[index], board);
  });
}

function connect() {
  // EventSource reconnects by itself; every connection starts with a snapshot.
  const events = new EventSource("events");
  events.addEventListener("snapshot", parsed(onSnapshot));
  events.addEventListener("update", parsed(onUpdate));
  events.addEventListener("error", () => {
    connected = false;
    renderRunState();
  });
  setInterval(tickElapsed, 1000);
}

connect();
