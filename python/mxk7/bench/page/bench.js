"use strict";
// The bench page: live state on a WebSocket (/events), commands posted to /api/NAME with
// the token this page was served with. Nothing here talks to any other host.

const TOKEN = document.querySelector('meta[name="mxk7-token"]').content;
const BOOT = document.querySelector('meta[name="mxk7-boot"]').content;
const FULL_ANGLE = 37.24225668350351;  // degrees at raw 4095
const LIVE_SECONDS = 10;
const SEND_WITHIN = 1.0;  // seconds: a command that reaches the server later is not carried out
const $ = (id) => document.getElementById(id);

// The tab's own id, kept across reloads (sessionStorage is per tab): a reload keeps control.
const PAGE = (() => {
  let id = sessionStorage.getItem("mxk7-page");
  if (!id) {
    const bytes = crypto.getRandomValues(new Uint8Array(12));
    id = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
    sessionStorage.setItem("mxk7-page", id);
  }
  return id;
})();

const FIELDS = [
  ["command", "command", (v) => "0x" + v.toString(16).toUpperCase().padStart(2, "0"), ""],
  ["fault", "fault", (v) => (v ? String(v) : "none"), ""],
  ["target", "target", String, "raw"],
  ["speed", "speed", String, "gripper units"],
  ["moving", "moving", (v) => (v ? "yes" : "no"), ""],
  ["current", "current", String, "mA"],
  ["load", "load", String, "‰"],
  ["voltage", "voltage", (v) => (v / 10).toFixed(1), "V"],
  ["temperature", "temperature", String, "°C"],
  ["angle", "closing angle", (v) => v.toFixed(2), "°"],
];
const OUTCOME_TEXT = { holding: "holding", no_part: "no part", wrong_part: "wrong part",
                       stopped: "stopped", failed: "failed", arrived: "arrived",
                       echoed: "echoed", part_lost: "part lost", released: "released",
                       not_sent: "not sent" };

// Read by the tests and the benchmark.
window.benchStats = { updates: 0, since: performance.now(), stops: [] };

let state = null;
let live = [];  // [t, position, current, load]
let record = { id: -1, samples: [], command: "" };
let resultShown = -1;
let drawPending = false;
let serverOffset = null;  // the server's clock minus ours, in seconds
let stream = null;
let stopId = 0;
const stopsPending = new Map();
let lastGripHolding = false;
let jogPending = null;  // the target of the last "move", until the jaw arrives or stops
let jogSeen = false;    // whether a status has shown that target yet
let notGripperAdapter = null;  // the simulator's own end of its link, when it runs beside one

// ---- fields ----------------------------------------------------------------------

class FieldError extends Error {}

// The number in a field, checked on the field itself: a text that is no number is
// refused there and never replaced by a default.
function number(id, { integer = true, optional = false, fallback = null } = {}) {
  const field = $(id);
  const text = field.value.trim();
  field.classList.remove("invalid");
  field.title = "";
  if (text === "") {
    if (optional || fallback !== null) return fallback;
  }
  const value = Number(text.replace(",", "."));
  if (text === "" || !Number.isFinite(value) || (integer && !Number.isInteger(value))) {
    field.classList.add("invalid");
    field.title = text === "" ? "needed" : (integer ? "a whole number" : "a number");
    field.focus();
    throw new FieldError(labelOf(field) + ": " + JSON.stringify(text) + " is not "
                         + (integer ? "a whole number" : "a number"));
  }
  return value;
}

function labelOf(field) {
  const label = field.closest("label");
  return label ? label.firstChild.textContent.trim() : field.id;
}

// ---- commands --------------------------------------------------------------------

function serverNow() {
  return serverOffset === null ? null : performance.now() / 1000 + serverOffset;
}

async function post(name, args = {}) {
  let data;
  const now = serverNow();
  const body = { token: TOKEN, page: PAGE, ...args };
  if (now !== null) body.deadline = now + SEND_WITHIN;
  try {
    const response = await fetch("/api/" + name, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
    data = await response.json();
  } catch (e) {
    data = { ok: false, error: "The bench server does not answer (" + e.message + ")" };
  }
  if (data.not_sent) data.outcome = "not_sent";
  if (!data.ok) showMessage(data.error, true);
  else if (!$("message").classList.contains("error") || name !== "stop") $("message").hidden = true;
  return data;
}

// Stop goes on the page's own stream: no HTTP connection to wait for, whatever number of
// tabs holds the browser's others. Without a stream it is posted.
function stop() {
  const started = performance.now();
  const id = ++stopId;
  const done = (answer) => {
    const ms = performance.now() - started;
    window.benchStats.stops.push({ id, ms, ok: answer.ok });
    $("stop-result").textContent = answer.ok ? "stopped (" + ms.toFixed(0) + " ms)" : answer.error;
    if (!answer.ok) showMessage(answer.error, true);
  };
  if (stream && stream.readyState === WebSocket.OPEN) {
    stopsPending.set(id, done);
    stream.send(JSON.stringify({ type: "stop", id }));
  } else {
    post("stop").then(done);
  }
}

function showMessage(text, isError) {
  $("message-text").textContent = text;
  $("message").classList.toggle("error", !!isError);
  $("message").hidden = false;
}

function jogTarget() {
  const value = number("jog-target", { integer: $("jog-unit").value === "raw" });
  if ($("jog-unit").value === "deg") {
    if (value < 0 || value > FULL_ANGLE) {
      throw new FieldError("Target: " + value + "° is outside 0.." + FULL_ANGLE.toFixed(2) + "°");
    }
    return Math.round(value * 4095 / FULL_ANGLE);
  }
  return value;
}

function setJogTarget(raw) {
  $("jog-slider").value = raw;
  $("jog-target").value = $("jog-unit").value === "deg" ? (raw * FULL_ANGLE / 4095).toFixed(2) : raw;
}

function speedNote(id) {
  const text = $(id).value.trim(), value = Number(text);
  $(id + "-note").textContent = text !== "" && Number.isFinite(value)
    ? "= " + (value / 10).toFixed(1) + " % of the stroke a second" : "";
}

function motionArgs(target) {
  return { target, speed: number("jog-speed"), torque: number("jog-torque", { optional: true }) };
}

function describe(result) {
  if (!result.ok) return result.error || result.text;  // "Not sent: …" says so itself
  const parts = [];
  if (result.outcome) parts.push(OUTCOME_TEXT[result.outcome] || result.outcome);
  if (result.elapsed !== undefined) parts.push("in " + result.elapsed.toFixed(3) + " s");
  if (result.status) parts.push("at " + result.status.position + " raw, load " + result.status.load + " ‰");
  return parts.join(" ");
}

function guarded(action) {
  return async (...args) => {
    try {
      return await action(...args);
    } catch (e) {
      if (e instanceof FieldError) { showMessage(e.message, true); return null; }
      throw e;
    }
  };
}

async function jog(name, target) {
  $("jog-confirm").hidden = true;
  const args = motionArgs(target);
  $("jog-result").classList.remove("error");
  $("jog-result").textContent = name === "move" ? "moving to " + target + " raw…" : "moving to " + target + " raw and waiting…";
  jogPending = null;
  const result = await post(name, args);
  if (name === "move" && result.ok) {
    jogPending = target;
    jogSeen = false;
    $("jog-result").textContent = "echoed: on the way to " + target + " raw";
  } else {
    $("jog-result").textContent = describe(result);
  }
  $("jog-result").classList.toggle("error", !result.ok);
}

// After a plain move, the jog line follows the jaw to its end.
function followJog(s) {
  if (jogPending === null || !s) return;
  if (s.target !== jogPending) {
    // A status read before the echo still shows the old target; once the jaw had this
    // one, another target means another command replaced it.
    if (jogSeen) jogPending = null;
    return;
  }
  jogSeen = true;
  if (s.moving) return;
  $("jog-result").textContent = Math.abs(s.position - jogPending) <= 2
    ? "arrived at " + s.position + " raw" : "stopped at " + s.position + " raw, short of " + jogPending;
  jogPending = null;
}

function gripArgs() {
  const args = {
    target: number("grip-target"), speed: number("grip-speed"),
    torque: number("grip-torque", { optional: true }), timeout: number("grip-timeout", { integer: false }),
  };
  const low = number("part-min", { optional: true }), high = number("part-max", { optional: true });
  if (low !== null || high !== null) { args.part_min = low ?? 0; args.part_max = high ?? 4095; }
  return args;
}

function gripCommandArgs() {
  const args = gripArgs();
  const settings = settingsArgs();
  if (settings) args.settings = settings;
  return args;
}

async function grip() {
  const args = gripCommandArgs();
  $("grip-result").classList.remove("error");
  $("grip-result").textContent = "gripping…";
  $("verdict").dataset.outcome = "";
  $("verdict").textContent = "…";
  const result = await post("grip", args);
  showVerdict(result);
}

function showVerdict(result) {
  const outcome = result.ok ? result.outcome : (result.not_sent ? "not_sent" : "failed");
  lastGripHolding = outcome === "holding";
  $("verdict").dataset.outcome = outcome;
  $("verdict").textContent = OUTCOME_TEXT[outcome] || outcome;
  $("grip-result").textContent = describe(result);
  $("grip-result").classList.toggle("error", !result.ok);
}

async function connect() {
  const adapter = $("adapter").value;
  const station = number("station");
  $("link-text").textContent = "connecting…";
  await post("connect", { adapter: adapter || null, station });
}

async function loadAdapters(presets) {
  const select = $("adapter");
  const response = await fetch("/api/adapters");
  const data = await response.json();
  const chosen = presets && presets.adapter ? presets.adapter : select.value;
  const notGripper = presets ? presets.not_a_gripper : notGripperAdapter;
  notGripperAdapter = notGripper;
  while (select.options.length > 1) select.remove(1);
  // The simulator's own end of its link has no gripper on it: last, and said so.
  const adapters = data.adapters.filter((a) => a.name !== notGripper);
  const others = data.adapters.filter((a) => a.name === notGripper);
  for (const adapter of adapters) {
    select.add(new Option(adapter.description ? adapter.name + " — " + adapter.description : adapter.name, adapter.name));
  }
  for (const adapter of others) {
    select.add(new Option(adapter.name + " — the simulator's own end (no gripper)", adapter.name));
  }
  if (chosen && ![...select.options].some((o) => o.value === chosen)) select.add(new Option(chosen, chosen));
  select.value = chosen || "";
  $("adapters-note").textContent = data.ok ? data.adapters.length + " capture adapter(s) found" : data.error;
}

// ---- finding grippers --------------------------------------------------------------

async function scan() {
  $("scan-note").textContent = "looking…";
  $("found").replaceChildren();
  const result = await post("scan");
  if (!result.ok) { $("scan-note").textContent = result.error; return; }
  const list = $("found");
  for (const slave of result.slaves) {
    const item = document.createElement("li");
    const what = document.createElement("div");
    const name = document.createElement("b");
    name.textContent = slave.position === null ? slave.adapter : (slave.device_name || "slave") + " at " + slave.position;
    what.append(name);
    const detail = document.createElement("small");
    if (slave.position === null) {
      detail.textContent = [slave.adapter_description, slave.problem].filter((t) => t).join(": ");
    } else {
      detail.textContent = slave.adapter + " · " + slave.al_state_name
        + (slave.serial_number ? " · serial " + slave.serial_number : "")
        + (slave.al_error ? " · error " + slave.al_status_text : "");
      if (slave.al_error) item.classList.add("error");
    }
    what.append(detail);
    item.append(what);
    if (slave.adapter === notGripperAdapter) detail.textContent += " (the simulator's own end of its link)";
    if (slave.is_gripper && slave.adapter !== notGripperAdapter) {
      const button = document.createElement("button");
      button.textContent = "Connect";
      button.onclick = async () => {
        const select = $("adapter");
        if (![...select.options].some((o) => o.value === slave.adapter)) select.add(new Option(slave.adapter, slave.adapter));
        select.value = slave.adapter;
        $("station").value = slave.position;
        await connect();
      };
      item.append(button);
    }
    list.append(item);
  }
  const grippers = result.slaves.filter((s) => s.is_gripper && s.adapter !== notGripperAdapter).length;
  $("scan-note").textContent = grippers + " gripper(s) found";
}

// ---- state from the server --------------------------------------------------------

function apply(next) {
  state = next;
  if (next.boot !== BOOT) { restarted(); return; }
  const local = performance.now() / 1000;
  // The least delayed update gives the closest estimate of the server's clock.
  if (serverOffset === null || next.now - local > serverOffset) serverOffset = next.now - local;
  const connected = next.connected;
  const lost = connected && !!next.sticky;
  const mine = next.controller === PAGE;
  const link = $("link");
  link.classList.toggle("on", connected && !lost);
  link.classList.toggle("lost", lost);
  $("link-text").textContent = !connected ? "Not connected"
    : (next.where.dry_run ? "Simulated gripper" : next.where.adapter + ", station " + next.where.station)
      + (lost ? " — connection lost" : "");
  $("serial").textContent = next.serial || "–";
  $("version").textContent = next.version || "–";
  $("unreachable").hidden = true;

  $("watching").hidden = mine;
  $("watching-title").textContent = next.controller ? "Another page controls the gripper." : "No page controls the gripper.";
  document.body.classList.toggle("watching", !mine);

  $("lost").hidden = !lost;
  $("lost-text").textContent = next.sticky || "";
  $("fault").hidden = !next.fault;
  if (next.fault) {
    $("fault-code").textContent = next.fault.code;
    const s = next.fault.status;
    $("fault-status").textContent = "in the status: command 0x" + s.command.toString(16).toUpperCase()
      + ", position " + s.position + ", target " + s.target + ", speed " + s.speed + ", current "
      + s.current + " mA, load " + s.load + " ‰, moving " + s.moving;
  }
  const cleared = next.fault_cleared;
  if (cleared && cleared.at !== $("fault-cleared").dataset.at) {
    $("fault-cleared").dataset.at = cleared.at;
    $("cleared-code").textContent = cleared.code;
    $("fault-cleared").hidden = false;
  }
  if (next.fault) $("fault-cleared").hidden = true;

  $("busy").hidden = !next.busy;
  $("busy-text").textContent = next.busy ? next.busy.replace("_", " ") + " running" : "";
  const commanding = mine && !next.busy;
  for (const id of ["connect", "refresh", "adapter", "station", "scan"]) $(id).disabled = !commanding;
  $("disconnect").disabled = !connected || !commanding;
  for (const id of COMMAND_BUTTONS) $(id).disabled = !connected || lost || !commanding;
  $("stop").disabled = !connected || lost;
  $("reconnect").disabled = !commanding;

  const holding = connected && next.holding;
  $("holding").classList.toggle("on", holding);
  $("holding-text").textContent = holding ? "holding" : "not holding";
  // The verdict follows the lamp: "part lost" when the part went by itself, "released"
  // when a later command (running now, or ended with a newer result) let it go.
  if (lastGripHolding && $("verdict").dataset.outcome === "holding") {
    const released = connected && !holding &&
      (next.busy || (next.result && next.result.id !== resultShown));
    const outcome = next.part_lost === resultShown ? "part_lost" : (released ? "released" : "");
    if (outcome) {
      $("verdict").dataset.outcome = outcome;
      $("verdict").textContent = OUTCOME_TEXT[outcome];
      lastGripHolding = false;
    }
  }

  const s = next.status;
  $("stale").hidden = !next.stale;
  document.querySelector(".card.live").classList.toggle("stale", !!next.stale);
  $("status-position").textContent = s ? s.position : "–";
  $("status-angle").textContent = s ? s.angle.toFixed(2) : "–";
  $("stroke-fill").style.width = s ? (100 * s.position / 4095) + "%" : "0";
  $("stroke-target").style.left = s ? (100 * s.target / 4095) + "%" : "0";
  $("stroke-target").hidden = !s;
  for (const [key, , format] of FIELDS) {
    const cell = $("field-" + key);
    cell.firstChild.textContent = s ? format(s[key]) : "–";
    cell.parentElement.classList.toggle("alert", !!(s && key === "fault" && s.fault));
  }
  followJog(s);

  if (next.result && next.result.id !== resultShown) {
    const first = resultShown === -1;
    resultShown = next.result.id;
    if (!first || next.result.command === "grip") showResult(next.result);
  }
  if (next.record.id !== record.id && next.record.count > 0) fetchRecord(next.record.id);
  if (next.events !== eventsShown) fetchEvents(next.events);
  applyMore(next);

  if (next.samples.length) {
    if (live.length && next.samples[0][0] < live[live.length - 1][0]) live = [];  // new gripper
    live.push(...next.samples);
    const since = next.samples[next.samples.length - 1][0] - LIVE_SECONDS;
    let drop = 0;
    while (drop < live.length && live[drop][0] < since) drop++;
    if (drop) live.splice(0, drop);
  }
  if (!connected) live = [];
  scheduleDraw();
  window.benchStats.updates++;
}

// The result of a command, also one another page gave: every page shows it.
function showResult(result) {
  if (result.command === "grip") showVerdict(result);
  else if (result.command === "move_to" || (result.command === "move" && !result.ok)) {
    $("jog-result").textContent = describe(result);
    $("jog-result").classList.toggle("error", !result.ok);
  }
}

function restarted() {
  $("restarted").hidden = false;
  $("unreachable").hidden = true;
  document.body.classList.add("watching");
  for (const button of document.querySelectorAll("main button, #stop")) button.disabled = true;
  if (stream) { stream.onclose = null; stream.close(); stream = null; }
}

async function fetchRecord(id) {
  record.id = id;
  const response = await fetch("/api/record.json");
  const data = await response.json();
  record = { id, samples: data.samples, command: data.command };
  const seconds = data.samples.length ? data.samples[data.samples.length - 1][0] : 0;
  $("record-text").textContent = data.samples.length + " cycles of " + data.command.replace("_", " ")
    + " over " + seconds.toFixed(2) + " s";
  scheduleDraw();
}

let eventsShown = -1, eventsAsked = 0;
async function fetchEvents(count) {
  eventsShown = count;
  const asked = ++eventsAsked;
  const data = await (await fetch("/api/events.json")).json();
  if (asked !== eventsAsked) return;  // a later answer is on its way: an older one must not win
  const list = $("events");
  list.replaceChildren();
  for (const event of data.events.slice(-200).reverse()) {
    const row = document.createElement("li");
    const time = document.createElement("time");
    time.textContent = event.time.slice(11, 23);
    const kind = document.createElement("b");
    kind.textContent = event.kind;
    row.append(time, kind, document.createTextNode(event.text));
    row.dataset.kind = event.kind;
    list.append(row);
  }
}

// ---- the stream ---------------------------------------------------------------------

function openStream() {
  const scheme = location.protocol === "https:" ? "wss://" : "ws://";
  const url = scheme + location.host + "/events?page=" + PAGE + "&token=" + encodeURIComponent(TOKEN);
  stream = new WebSocket(url);
  stream.onmessage = (event) => {
    const message = JSON.parse(event.data);
    if (message.type === "stop") {
      const done = stopsPending.get(message.id);
      stopsPending.delete(message.id);
      if (done) done(message);
    } else {
      apply(message);
    }
  };
  stream.onclose = () => {
    stream = null;
    for (const [, done] of stopsPending) done({ ok: false, error: "Stop not answered: the stream to the bench server ended" });
    stopsPending.clear();
    $("link").classList.remove("on");
    $("link-text").textContent = "bench server not reachable";
    $("unreachable").hidden = false;
    setTimeout(checkServer, 1000);
  };
}

// After the stream ended: the same server back (open the stream again), another one
// (restarted: this page's token is void), or none yet (try again).
async function checkServer() {
  try {
    const config = await (await fetch("/api/config", { cache: "no-store" })).json();
    if (config.boot !== BOOT) { restarted(); return; }
    openStream();
  } catch (e) {
    $("unreachable-text").textContent = "Trying again… (" + e.message + ")";
    setTimeout(checkServer, 1000);
  }
}

// ---- plots -------------------------------------------------------------------------

function scheduleDraw() {
  if (drawPending) return;
  drawPending = true;
  requestAnimationFrame(() => {
    drawPending = false;
    const end = live.length ? live[live.length - 1][0] : 0;
    drawPlot($("live-plot"), live, end - LIVE_SECONDS, end, null);
    const r = record.samples;
    drawPlot($("record-plot"), r, 0, r.length ? Math.max(r[r.length - 1][0], 0.01) : 1, 4);
  });
}

const style = getComputedStyle(document.documentElement);
const COLOURS = ["--position", "--current", "--load"].map((name) => style.getPropertyValue(name).trim());

// Three lanes over one time axis: position (0..4095), current (mA), load (per mille).
// targetColumn: the column of the target to draw dashed in the position lane, or null.
function drawPlot(canvas, rows, start, end, targetColumn) {
  const ratio = window.devicePixelRatio || 1;
  const width = canvas.clientWidth, height = canvas.clientHeight;
  if (canvas.width !== Math.round(width * ratio)) canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  const g = canvas.getContext("2d");
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, width, height);
  g.font = "11px system-ui, sans-serif";
  const left = 64, right = 10, top = 6, bottom = 20, gap = 8;
  const lane = (height - top - bottom - 2 * gap) / 3;
  const x = (t) => left + (t - start) / (end - start) * (width - left - right);
  const lanes = [
    { column: 1, unit: "raw", fixed: [0, 4095] },
    { column: 2, unit: "mA" },
    { column: 3, unit: "‰" },
  ];
  lanes.forEach((series, i) => {
    const y0 = top + i * (lane + gap);
    let [low, high] = series.fixed || [0, 0];
    if (!series.fixed) {
      for (const row of rows) { low = Math.min(low, row[series.column]); high = Math.max(high, row[series.column]); }
      if (high - low < 10) high = low + 10;
    }
    const y = (v) => y0 + lane - (v - low) / (high - low) * lane;
    g.fillStyle = "#f7f9fb";
    g.fillRect(left, y0, width - left - right, lane);
    g.strokeStyle = "#e3e8ee";
    g.lineWidth = 1;
    g.beginPath();
    for (const v of [low, (low + high) / 2, high]) { g.moveTo(left, Math.round(y(v)) + .5); g.lineTo(width - right, Math.round(y(v)) + .5); }
    g.stroke();
    g.fillStyle = "#6b7785";
    g.textAlign = "right";
    g.fillText(Math.round(high) + " " + series.unit, left - 6, y0 + 9);
    g.fillText(String(Math.round(low)), left - 6, y0 + lane);
    if (targetColumn !== null && i === 0 && rows.length) {
      g.strokeStyle = "#1d2733";
      g.setLineDash([4, 4]);
      g.beginPath();
      rows.forEach((row, k) => { const px = x(row[0]), py = y(row[targetColumn]); k ? g.lineTo(px, py) : g.moveTo(px, py); });
      g.stroke();
      g.setLineDash([]);
    }
    g.strokeStyle = COLOURS[i];
    g.lineWidth = 1.8;
    g.beginPath();
    let first = true;
    for (const row of rows) {
      if (row[0] < start) continue;
      const px = x(row[0]), py = y(row[series.column]);
      if (first) { g.moveTo(px, py); first = false; } else g.lineTo(px, py);
    }
    g.stroke();
  });
  g.fillStyle = "#6b7785";
  g.textAlign = "center";
  const span = end - start;
  const step = span > 5 ? 2 : span > 2 ? 0.5 : span > 0.5 ? 0.1 : 0.05;
  const digits = step < 0.1 ? 2 : step < 1 ? 1 : 0;
  if (targetColumn === null) {  // the live plot: seconds before the newest status
    for (let k = 0; k * step <= span + 1e-9; k++) {
      g.fillText(k ? "−" + (k * step).toFixed(digits) + " s" : "now", x(end - k * step), height - 5);
    }
  } else {  // a record: seconds since its command
    for (let t = 0; t <= end + 1e-9; t += step) g.fillText(t.toFixed(digits) + " s", x(t), height - 5);
  }
}

// ---- wiring ------------------------------------------------------------------------

const COMMAND_BUTTONS = ["open", "close", "move", "move-to", "grip", "jog-slider"];

function buildFields() {
  const list = $("fields");
  for (const [key, label, , unit] of FIELDS) {
    const cell = document.createElement("div");
    cell.innerHTML = "<dt></dt><dd><span></span><small></small></dd>";
    cell.querySelector("dt").textContent = label;
    cell.querySelector("dd").id = "field-" + key;
    cell.querySelector("small").textContent = unit;
    list.append(cell);
  }
}

function watchRate() {
  let last = window.benchStats.updates, lastTime = performance.now();
  setInterval(() => {
    const now = performance.now(), count = window.benchStats.updates;
    $("rate").textContent = ((count - last) / ((now - lastTime) / 1000)).toFixed(0) + " updates/s";
    last = count; lastTime = now;
  }, 1000);
}

// Enter in a field runs its card's main command.
function submitOnEnter(ids, action) {
  for (const id of ids) {
    $(id).addEventListener("keydown", (event) => {
      if (event.key === "Enter") { event.preventDefault(); action(); }
    });
  }
}

// The slider never moves the jaw by itself: a click on its track or a drag proposes a
// target, which a second click confirms.
function proposeJog() {
  const raw = Number($("jog-slider").value);
  setJogTarget(raw);
  $("jog-confirm-text").textContent = "Move the jaw to " + raw + " raw?";
  $("jog-confirm").hidden = false;
}

async function start() {
  buildFields();
  const jogMove = guarded(() => jog("move", jogTarget()));
  $("connect").onclick = guarded(connect);
  $("disconnect").onclick = () => post("disconnect");
  $("refresh").onclick = () => loadAdapters(null);
  $("reconnect").onclick = () => post("reconnect");
  $("scan").onclick = scan;
  $("take-control").onclick = () => post("take_control");
  $("reload").onclick = () => location.reload();
  $("stop").onclick = stop;
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape") { event.preventDefault(); stop(); }
  });
  $("open").onclick = guarded(() => { setJogTarget(0); return jog("move", 0); });
  $("close").onclick = guarded(() => { setJogTarget(4095); return jog("move", 4095); });
  $("move").onclick = jogMove;
  $("move-to").onclick = guarded(() => jog("move_to", jogTarget()));
  $("grip").onclick = guarded(grip);
  $("message-close").onclick = () => { $("message").hidden = true; };
  $("cleared-close").onclick = () => { $("fault-cleared").hidden = true; };
  $("jog-slider").oninput = () => setJogTarget(Number($("jog-slider").value));
  $("jog-slider").onchange = proposeJog;
  $("jog-confirm-yes").onclick = jogMove;
  $("jog-confirm-no").onclick = () => { $("jog-confirm").hidden = true; };
  $("jog-target").onchange = () => { try { $("jog-slider").value = jogTarget(); } catch (e) { /* shown on the field */ } };
  $("jog-unit").onchange = () => setJogTarget(Number($("jog-slider").value));
  $("jog-speed").oninput = () => speedNote("jog-speed");
  $("grip-speed").oninput = () => speedNote("grip-speed");
  speedNote("jog-speed");
  speedNote("grip-speed");
  submitOnEnter(["jog-target", "jog-speed", "jog-torque"], jogMove);
  submitOnEnter(["grip-target", "grip-speed", "grip-torque", "grip-timeout", "part-min", "part-max"], guarded(grip));
  submitOnEnter(["station"], guarded(connect));
  startMore();
  window.addEventListener("resize", scheduleDraw);
  watchRate();

  const config = await (await fetch("/api/config")).json();
  if (config.boot !== BOOT) { restarted(); return; }
  $("library").textContent = config.library;
  $("station").value = config.presets.station || 0;
  loadAdapters(config.presets).catch((e) => { $("adapters-note").textContent = String(e); });
  openStream();
}

// ---- teach, recipes and the repeatability test ------------------------------------

let recipesShown = -1;
let repeatShown = null;

async function loadRecipes(version) {
  recipesShown = version;
  const book = await (await fetch("/api/recipes.json")).json();
  const points = $("points");
  points.replaceChildren();
  for (const [name, position] of Object.entries(book.points)) {
    const item = document.createElement("li");
    const label = document.createElement("span");
    label.textContent = name + " · " + position + " raw";
    const go = document.createElement("button");
    go.textContent = "Go";
    go.title = "Move and wait to " + position + " raw";
    go.className = "command";
    go.onclick = guarded(() => jog("move_to", position));
    const forget = document.createElement("button");
    forget.textContent = "×";
    forget.className = "plain command";
    forget.title = "Forget this point";
    forget.onclick = () => post("forget_point", { point: name });
    item.append(label, go, forget);
    points.append(item);
  }
  const select = $("recipe");
  const chosen = select.value;
  select.replaceChildren();
  for (const recipe of book.recipes) {
    const part = recipe.part ? ", part " + recipe.part[0] + ".." + recipe.part[1] : "";
    select.add(new Option(recipe.name + " — to " + recipe.target + " at " + recipe.speed + part, recipe.name));
  }
  if ([...select.options].some((o) => o.value === chosen)) select.value = chosen;
  window.benchRecipes = book;
  $("recipes-note").textContent = book.problem || (book.recipes.length + " recipe(s), "
    + Object.keys(book.points).length + " point(s) in " + book.file);
}

function chosenRecipe() {
  const name = $("recipe").value;
  if (!name) throw new FieldError("Choose a recipe first (save one from the grip test)");
  return name;
}

function settingsArgs() {
  const ids = ["set-contact", "set-release", "set-slip", "set-wait"];
  const values = ids.map((id) => number(id, { optional: true }));
  if (values.every((v) => v === null)) return null;
  if (values.some((v) => v === null)) throw new FieldError("Grip settings: give all four, or none");
  const [contact_load, release_load, slip_distance, no_contact_ms] = values;
  return { contact_load, release_load, slip_distance, no_contact_ms };
}

async function saveRecipe() {
  const name = $("recipe-name").value.trim();
  if (!name) throw new FieldError("Recipe name: give the recipe a name");
  const args = gripArgs();
  const recipe = { name, target: args.target, speed: args.speed, torque: args.torque,
                   timeout: args.timeout, part: args.part_min !== undefined ? [args.part_min, args.part_max] : null };
  const settings = settingsArgs();
  if (settings) recipe.settings = settings;
  const result = await post("save_recipe", { recipe });
  if (result.ok) { await loadRecipes(-2); $("recipe").value = name; }
}

function editRecipe() {
  const recipe = window.benchRecipes.recipes.find((r) => r.name === chosenRecipe());
  $("grip-target").value = recipe.target;
  $("grip-speed").value = recipe.speed;
  $("grip-torque").value = recipe.torque ?? "";
  $("grip-timeout").value = recipe.timeout;
  $("part-min").value = recipe.part ? recipe.part[0] : "";
  $("part-max").value = recipe.part ? recipe.part[1] : "";
  const s = recipe.settings;
  $("set-contact").value = s ? s.contact_load : "";
  $("set-release").value = s ? s.release_load : "";
  $("set-slip").value = s ? s.slip_distance : "";
  $("set-wait").value = s ? s.no_contact_ms : "";
  $("recipe-name").value = recipe.name;
  speedNote("grip-speed");
}

async function runRecipe() {
  const name = chosenRecipe();
  $("verdict").dataset.outcome = "";
  $("verdict").textContent = "…";
  $("grip-result").textContent = "gripping with " + name + "…";
  showVerdict(await post("run_recipe", { name }));
}

async function importRecipes() {
  const file = $("import-recipes").files[0];
  if (!file) return;
  let parsed;
  try {
    parsed = JSON.parse(await file.text());
  } catch (e) {
    showMessage(file.name + " is not JSON: " + e.message, true);
    return;
  }
  const result = await post("import_recipes", { file: parsed });
  $("import-recipes").value = "";
  if (result.ok) $("recipes-note").textContent = "imported " + file.name;
}

async function repeat() {
  const name = chosenRecipe();
  const count = number("repeat-count");
  $("repeat-progress").textContent = "starting…";
  const result = await post("repeat", { name, count });
  if (result.ok) showRepeat(result.repeatability);
  else $("repeat-progress").textContent = describe(result);
}

function showRepeat(result) {
  if (!result || result.made + result.recipe === repeatShown) return;
  repeatShown = result.made + result.recipe;
  $("repeat-result").hidden = false;
  $("repeat-progress").textContent = result.count + " of " + result.asked + " grips of "
    + result.recipe + ", " + result.made.slice(11, 19);
  const rows = $("repeat-rows");
  rows.replaceChildren();
  const lines = [["rest position", result.rest, "raw"], ["time to verdict", result.time, "s"],
                 ["peak load", result.peak_load, "‰"], ["peak current", result.peak_current, "mA"]];
  for (const [label, figures, unit] of lines) {
    if (!figures) continue;
    const row = document.createElement("tr");
    const head = document.createElement("th");
    head.textContent = label + " (" + unit + ")";
    row.append(head);
    for (const key of ["mean", "min", "max", "stdev"]) {
      const cell = document.createElement("td");
      cell.textContent = unit === "s" ? Number(figures[key]).toFixed(3) : String(figures[key]);
      row.append(cell);
    }
    rows.append(row);
  }
  $("repeat-outcomes").textContent = "verdicts: " + Object.entries(result.outcomes)
    .map(([k, v]) => v + " × " + (OUTCOME_TEXT[k] || k)).join(", ");
  $("repeat-window").textContent = result.suggested_part
    ? result.suggested_part[0] + " .. " + result.suggested_part[1] + " raw" : "none (no grip ended on a part)";
  $("keep-window").dataset.window = result.suggested_part ? "suggested" : "";
  $("keep-window").dataset.recipe = result.recipe;
}

function applyMore(next) {
  if (next.recipes !== recipesShown) loadRecipes(next.recipes);
  if (next.progress) {
    $("repeat-progress").textContent = "grip " + (next.progress.done + 1) + " of " + next.progress.count + "…";
  }
  if (next.result && next.result.command === "repeatability" && next.result.ok) showRepeat(next.result.repeatability);
  const mine = next.controller === PAGE && !next.busy;
  for (const button of document.querySelectorAll("#recipe-card button, #repeat-card button, #points button")) {
    button.disabled = !mine || (!next.connected && ["teach", "run-recipe", "repeat"].includes(button.id)) || (button.classList.contains("command") && !next.connected)
      || (button.id === "keep-window" && !button.dataset.window);  // nothing to save
  }
  $("import-recipes").disabled = !mine;
}

function startMore() {
  $("teach").onclick = guarded(async () => {
    const point = $("point-name").value.trim();
    if (!point) throw new FieldError("Point name: name the point first");
    await post("teach", { point });
  });
  $("save-recipe").onclick = guarded(saveRecipe);
  $("edit-recipe").onclick = guarded(editRecipe);
  $("run-recipe").onclick = guarded(runRecipe);
  $("delete-recipe").onclick = guarded(() => post("delete_recipe", { name: chosenRecipe() }));
  $("import-recipes").onchange = importRecipes;
  $("repeat").onclick = guarded(repeat);
  $("keep-window").onclick = () => post("keep_result", { name: $("keep-window").dataset.recipe, window: true });
  submitOnEnter(["point-name"], () => $("teach").click());
  submitOnEnter(["recipe-name"], () => $("save-recipe").click());
  submitOnEnter(["repeat-count"], () => $("repeat").click());
}

start();
