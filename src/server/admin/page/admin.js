"use strict";
(function () {
const $ = (id) => document.getElementById(id);
// Every text from the server goes in as text, never as markup.
function el(tag, props, children) {
  const node = document.createElement(tag);
  if (props) for (const k of Object.keys(props)) {
    if (k === "text") node.textContent = props[k];
    else if (k === "cls") node.className = props[k];
    else if (k in node && typeof props[k] !== "string") node[k] = props[k];
    else node.setAttribute(k, String(props[k]));
  }
  for (const c of children || []) node.append(c);
  return node;
}
function clear(node) { while (node.firstChild) node.removeChild(node.firstChild); }
function show(node, on) { node.hidden = !on; }

// HW: each receiver model's hardware code by name; MODELS: the name shown for
// each code. The server writes both from its model table in place of the
// next line.
const HW = {}, MODELS = {};
const INPUTS = {
  [HW.RSPDUO]: [["Tuner 1", 2000], ["Tuner 1 Hi-Z", 30], ["Tuner 2", 2000]],
  [HW.RSP2]: [["Antenna A", 2000], ["Antenna B", 2000], ["Hi-Z", 30]],
  [HW.RSPDX]: [["Antenna A", 2000], ["Antenna B", 2000], ["Antenna C", 200]],
  [HW.VIDODE2]: [["Antenna A", 2000], ["Antenna B", 2000], ["Antenna C", 200]]
};
const ANTENNAS = { [HW.RSP2]: ["A", "B", "Hi-Z"], [HW.RSPDX]: ["A", "B", "C"], [HW.VIDODE2]: ["A", "B", "C"] };
const CONVERTERS = [["none", "None", 0, 0], ["hamitup", "Ham It Up (125 MHz up)", 125e6, 0], ["spyverter", "SpyVerter (120 MHz up)", 120e6, 0],
  ["up100", "100 MHz up", 100e6, 0], ["lnb9750", "LNB 9750 MHz", 9750e6, 1], ["lnb10600", "LNB 10600 MHz", 10600e6, 1], ["custom", "Custom", 0, 0]];
const OPTIONS = { max_margin: "--max-margin", tunnel_max_margin: "--tunnel-max-margin" };
const USER_LIMIT_TEXT = "A whole number from 0 (no limit) to 10000";
const fragment = location.hash.slice(1);
const appView = /(^|&)app=1(&|$)/.test(fragment);
const hwWanted = (fragment.match(/(^|&)hardware=([^&]*)/) || [])[2];

let pollTimer = 0, polling = false, changing = false, last = null, firstStatus = true;
let prevBytes = new Map(), prevTime = 0, rates = new Map(), receiversSig = "", blockedSig = "";

function showSignIn() {
  clearTimeout(pollTimer); polling = false;
  show($("main"), false); show($("signin"), true);
}

async function poll() {
  clearTimeout(pollTimer);
  polling = true;
  let answer;
  try {
    answer = await fetch("api/status", { cache: "no-store" });
  } catch (e) {
    $("state").textContent = "The server does not answer";
    pollTimer = setTimeout(poll, 1000);
    return;
  }
  if (answer.status === 401) { showSignIn(); return; }
  if (answer.status === 200) {
    try { render(await answer.json()); } catch (e) { $("state").textContent = "The server does not answer"; }
  }
  if (polling) pollTimer = setTimeout(poll, 1000);
}

async function post(path, body) {
  return fetch(path, { method: "POST", cache: "no-store", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
}

async function signIn() {
  const err = $("loginError");
  err.textContent = "";
  let answer;
  try { answer = await post("api/login", { password: $("password").value }); }
  catch (e) { err.textContent = "The server does not answer"; return; }
  if (answer.status === 200) { $("password").value = ""; poll(); return; }
  if (answer.status === 429) { err.textContent = "Too many tries: wait " + (answer.headers.get("Retry-After") || "a few") + " s"; return; }
  if (answer.status === 403) { err.textContent = "Wrong password"; return; }
  err.textContent = "Not signed in (" + answer.status + ")";
}

async function signOut() {
  try { await post("api/logout", {}); } catch (e) { /* signed out on this side anyway */ }
  showSignIn();
}

// One change at a time: while one is on its way, another is dropped.
async function change(key, value, errorNode) {
  if (changing) return false;
  changing = true;
  const where = errorNode || $("changeError");
  where.textContent = "";
  let ok = false;
  try {
    const answer = await post("api/set", { key: key, value: value });
    if (answer.status === 401) { showSignIn(); return false; }
    if (answer.status === 200) ok = true;
    else {
      let text = "";
      try { text = (await answer.json()).error || ""; } catch (e) { text = ""; }
      where.textContent = text || ("Not changed (" + answer.status + ")");
    }
  } catch (e) {
    where.textContent = "The server does not answer";
  } finally {
    changing = false;
  }
  poll();
  return ok;
}

function levelText(v) { return v === 0 ? "Lossless" : v === 26 ? "26 dB (practically lossless)" : v + " dB"; }
function rateText(hz) {
  if (hz >= 1e6) return String(Math.round(hz / 1e3) / 1e3) + " MS/s";
  return Math.round(hz / 1e3) + " kS/s";
}
function duration(s) {
  s = Math.max(0, Math.floor(s));
  const h = Math.floor(s / 3600), m = Math.floor(s % 3600 / 60), sec = s % 60;
  const two = (n) => (n < 10 ? "0" : "") + n;
  return h > 0 ? h + ":" + two(m) + ":" + two(sec) : m + ":" + two(sec);
}
function isLoopback(ip) { return ip === "::1" || ip.slice(0, 4) === "127."; }

function render(data) {
  const settings = data.settings || {}, status = data.status || {}, system = data.system || {};
  last = data;
  if (!appView) { show($("signin"), false); show($("main"), true); }
  $("state").textContent = "Running on port " + (settings.port !== undefined ? settings.port : "");
  const fixed = new Set(Array.isArray(settings.fixed) ? settings.fixed : []);
  show($("usbRow"), settings.platform === "android");
  $("usbWaiting").textContent = settings.usb_waiting ? "Waiting for USB access" : "";
  const users = status.users;
  show($("userCount"), !!users);
  if (users) $("userCount").textContent = "Connected: " + users.connected;
  renderQuality(settings, fixed);
  renderUserLimits(settings, fixed);
  renderSwitches(settings, fixed);
  renderLanLinks(status);
  renderTunnel(settings, status);
  renderReceivers(status);
  renderUsers(status);
  renderBlocked(status);
  renderSystem(system, status, data.cores || 1);
  if (firstStatus) {
    firstStatus = false;
    if (hwWanted) {
      const rx = (status.receivers || []).find((r) => r.serial === decodeURIComponent(hwWanted));
      if (rx) openHardware(rx);
    }
  }
}

function renderQuality(settings, fixed) {
  const levels = Array.isArray(settings.margin_levels) && settings.margin_levels.length ? settings.margin_levels : [10, 13, 16, 20, 26, 0];
  for (const key of ["max_margin", "tunnel_max_margin"]) {
    const select = $(key);
    if (select.options.length !== levels.length) {
      clear(select);
      for (const v of levels) select.append(el("option", { value: String(v), text: levelText(Number(v)) }));
    }
    if (document.activeElement !== select && settings[key] !== undefined) select.value = String(settings[key]);
    select.disabled = fixed.has(key);
    const note = $(key + "_note");
    show(note, fixed.has(key));
    note.textContent = "Set by the server's command line (" + OPTIONS[key] + ")";
  }
}

function renderUserLimits(settings, fixed) {
  for (const key of ["max_users", "lan_max_users", "tunnel_max_users"]) {
    const field = $(key);
    if (document.activeElement !== field && settings[key] !== undefined) field.value = String(settings[key]);
    field.disabled = fixed.has(key);
    field.title = fixed.has(key) ? "Set by the server's command line" : "";
  }
  const total = Number(settings.max_users) || 0;
  const notes = [];
  if (total > 0) {
    if (Number(settings.lan_max_users) > total) notes.push("On this network: " + settings.lan_max_users + " is more than the " + total + " in all.");
    if (Number(settings.tunnel_max_users) > total) notes.push("From the internet: " + settings.tunnel_max_users + " is more than the " + total + " in all.");
  }
  show($("usersNote"), notes.length > 0);
  $("usersNote").textContent = notes.join(" ");
}

function renderSwitches(settings, fixed) {
  const available = !!settings.tunnel_available;
  const usable = {
    lan_token: true, lan_rotate: !!settings.lan_token,
    tunnel: available, tunnel_when_rx: available && !!settings.tunnel,
    tunnel_token: available, tunnel_rotate: available && !!settings.tunnel_token
  };
  for (const key of Object.keys(usable)) {
    const box = $(key);
    box.checked = !!settings[key];
    box.disabled = fixed.has(key) || !usable[key];
    box.title = fixed.has(key) ? "Set by the server's command line" : "";
  }
  const tokenOn = !!settings.lan_token;
  $("lanNote").textContent = "Browsers warn about the server's own certificate the first time: accept it to go on. " +
    (tokenOn ? (settings.lan_rotate ? "Only a page opened with the current link may take control; the token changes after each visit." : "Only a page opened with a link that carries the token may take control.")
             : "Every page on this network may take control.");
}

function linkBlock(link) {
  const copy = el("button", { type: "button", text: "Copy" });
  copy.addEventListener("click", () => {
    navigator.clipboard.writeText(link).then(() => { copy.textContent = "Copied"; setTimeout(() => { copy.textContent = "Copy"; }, 1200); }, () => {});
  });
  const buttons = [copy];
  if (navigator.share) {
    const share = el("button", { type: "button", text: "Share" });
    share.addEventListener("click", () => { navigator.share({ url: link }).catch(() => {}); });
    buttons.push(share);
  }
  return el("div", { cls: "item" }, [
    el("div", { cls: "link", text: link }),
    el("img", { cls: "qr", alt: "QR code of the link", src: "api/qr?text=" + encodeURIComponent(link) }),
    el("div", { cls: "row" }, buttons)
  ]);
}

function renderLinks(container, links) {
  const sig = JSON.stringify(links);
  if (container.dataset.sig === sig) return;
  container.dataset.sig = sig;
  clear(container);
  for (const link of links) container.append(linkBlock(link));
}

function renderLanLinks(status) {
  const links = Array.isArray(status.lan_links) ? status.lan_links.filter((l) => typeof l === "string") : [];
  renderLinks($("lanLinks"), links);
  const also = $("lanAlso");
  const mdns = typeof status.lan_link === "string" ? status.lan_link : "";
  const showAlso = mdns !== "" && links.indexOf(mdns) < 0;
  if (also.dataset.sig !== mdns) {
    also.dataset.sig = mdns;
    clear(also);
    if (showAlso) {
      const copy = el("button", { type: "button", text: "Copy" });
      copy.addEventListener("click", () => { navigator.clipboard.writeText(mdns).then(() => { copy.textContent = "Copied"; setTimeout(() => { copy.textContent = "Copy"; }, 1200); }, () => {}); });
      also.append("Also: ", el("span", { cls: "link", text: mdns }), " works on devices that support .local names ", copy);
    }
  }
  show(also, showAlso);
  show($("lanNone"), links.length === 0 && !showAlso);
}

function renderTunnel(settings, status) {
  $("tunnelState").textContent = !settings.tunnel ? "Off" : (status.tunnel_state || "Starting");
  const link = settings.tunnel && typeof status.tunnel_link === "string" ? status.tunnel_link : "";
  renderLinks($("tunnelLink"), link ? [link] : []);
  $("tunnelNote").textContent = !settings.tunnel_available
    ? "Not available: cloudflared is not installed on the server."
    : "A Cloudflare quick tunnel gives the server an internet address that changes each time the tunnel starts. " +
      (settings.tunnel_token ? "Only a page opened with the link that carries the token may take control from the internet." : "Every page from the internet may take control.");
}

function rateSelect(rx, key, fixed) {
  const current = Number(rx[key]) || 0;
  const values = [0].concat((rx.rates || []).filter((r) => typeof r === "number"));
  if (values.indexOf(current) < 0) values.push(current);
  const select = el("select", {}, values.map((v) => el("option", { value: String(v), text: v === 0 ? "No limit" : rateText(v) })));
  select.value = String(current);
  select.disabled = !!fixed;
  select.addEventListener("change", () => { change(key, { serial: rx.serial, hz: Number(select.value) }, $("receiversError")); });
  return select;
}

function latestReceiver(serial) {
  const list = last && last.status && Array.isArray(last.status.receivers) ? last.status.receivers : [];
  return list.find((r) => r.serial === serial);
}

function renderReceivers(status) {
  const list = Array.isArray(status.receivers) ? status.receivers : [];
  const box = $("receivers");
  const sig = JSON.stringify(list.map((r) => [r.key, r.busy, r.max_rate, r.fixed, r.tunnel_max_rate, r.tunnel_fixed, r.rates]));
  show($("receiversNone"), list.length === 0);
  if (sig === receiversSig || box.contains(document.activeElement)) return;
  receiversSig = sig;
  clear(box);
  for (const rx of list) {
    const hw = el("button", { type: "button", text: "Hardware\u2026" });
    // The latest status's record: the list is not redrawn when only the
    // hardware settings change, so rx may hold settings since replaced.
    hw.addEventListener("click", () => openHardware(latestReceiver(rx.serial) || rx));
    const item = el("div", { cls: "item" }, [
      el("div", { cls: "row" }, [el("strong", { text: String(rx.key) + (rx.busy ? " (in use)" : "") }), hw]),
      el("div", { cls: "row" }, [el("label", { text: "Max sample rate on this network" }), rateSelect(rx, "max_rate", rx.fixed)]),
      el("div", { cls: "row" }, [el("label", { text: "Max sample rate from the internet" }), rateSelect(rx, "tunnel_max_rate", rx.tunnel_fixed)])
    ]);
    if (rx.fixed || rx.tunnel_fixed) item.append(el("div", { cls: "note", text: "A cap set by the server's command line cannot be changed here." }));
    box.append(item);
  }
}

const userRows = new Map();
function renderUsers(status) {
  const list = Array.isArray(status.sessions) ? status.sessions : [];
  const box = $("users");
  const now = performance.now();
  const seen = new Set();
  for (const s of list) {
    seen.add(s.id);
    let row = userRows.get(s.id);
    if (!row) {
      row = { peer: el("div"), rx: el("div", { cls: "small" }), info: el("div", { cls: "small" }) };
      const kick = el("button", { type: "button", text: "Disconnect" });
      kick.addEventListener("click", () => change("kick", { id: s.id }, $("sessionsError")));
      row.block = el("button", { type: "button", text: "Block\u2026" });
      row.block.addEventListener("click", () => openBlock(row.ip, row.peerText));
      row.node = el("div", { cls: "item" }, [row.peer, row.rx, row.info, el("div", { cls: "row" }, [kick, row.block])]);
      userRows.set(s.id, row);
      box.append(row.node);
    }
    row.ip = typeof s.ip === "string" ? s.ip : "";
    row.peerText = String(s.peer || "");
    row.peer.textContent = row.peerText;
    row.rx.textContent = s.receiver ? String(s.receiver) + (s.control ? " (in control)" : " (listening)") : "no receiver";
    const before = prevBytes.get(s.id);
    if (before !== undefined && prevTime > 0 && now > prevTime) rates.set(s.id, Math.max(0, (s.bytes - before) * 8 / ((now - prevTime) / 1000) / 1e6));
    prevBytes.set(s.id, s.bytes);
    const rate = rates.get(s.id) || 0;
    row.info.textContent = [s.tuning ? String(s.tuning) : "", duration(s.seconds || 0), rate.toFixed(1) + " Mbit/s"].filter((t) => t).join(" \u00b7 ");
    show(row.block, row.ip !== "" && !isLoopback(row.ip));
  }
  for (const [id, row] of userRows) {
    if (!seen.has(id)) { row.node.remove(); userRows.delete(id); prevBytes.delete(id); rates.delete(id); }
  }
  prevTime = now;
  show($("usersNone"), list.length === 0);
}

function renderBlocked(status) {
  const list = Array.isArray(status.blocked) ? status.blocked : [];
  const sig = JSON.stringify(list);
  show($("blockedNone"), list.length === 0);
  if (sig === blockedSig) return;
  blockedSig = sig;
  const box = $("blocked");
  clear(box);
  for (const b of list) {
    const until = Number(b.until) > 0 ? "until " + new Date(Number(b.until)).toLocaleString() : "until unblocked";
    const unblock = el("button", { type: "button", text: "Unblock" });
    unblock.addEventListener("click", () => change("unblock", { ip: b.ip }, $("blockError")));
    box.append(el("div", { cls: "item row" }, [el("span", { text: String(b.ip) }), el("span", { cls: "note", text: until }), unblock]));
  }
}

function renderSystem(sys, status, cores) {
  const lines = [];
  const join = (parts) => parts.filter((p) => p !== "").join(", ");
  const has = (v) => v !== undefined && v !== null;
  lines.push(join([has(sys.os) ? String(sys.os) : "", has(sys.kernel) ? "kernel " + sys.kernel : ""]));
  lines.push(join([has(sys.host) ? String(sys.host) : "", has(sys.cpu) ? String(sys.cpu) : "", has(sys.cores) ? sys.cores + " cores" : ""]));
  const net = sys.network;
  if (net && typeof net === "object") {
    lines.push(join([String(net.type || ""), has(net.iface) ? String(net.iface) : "", has(net.signal_dbm) ? net.signal_dbm + " dBm" : "",
      has(net.link_mbps) ? "link " + net.link_mbps + " Mbit/s" : "", has(net.down_mbps) ? "down " + net.down_mbps + " Mbit/s" : ""]));
  }
  if (has(sys.mem_total_mb)) lines.push("Memory " + (sys.mem_total_mb / 1024).toFixed(1) + " GB" + (has(sys.mem_avail_mb) ? ", " + (sys.mem_avail_mb / 1024).toFixed(1) + " GB free" : ""));
  lines.push(join([has(sys.uptime_s) ? "up " + duration(sys.uptime_s) : "", Array.isArray(sys.load) ? "load " + sys.load.map((x) => Number(x).toFixed(2)).join(" ") : ""]));
  lines.push(join([has(sys.cpu_temp_c) ? "CPU " + sys.cpu_temp_c + " \u00b0C" : "", has(sys.thermal) ? String(sys.thermal) : ""]));
  const bat = sys.battery;
  if (bat && typeof bat === "object") lines.push("Battery " + bat.level + " %" + (bat.charging ? ", charging" : "") + (has(bat.temp_c) ? ", " + bat.temp_c + " \u00b0C" : ""));
  const box = $("system");
  clear(box);
  for (const line of lines) if (line) box.append(el("div", { text: line }));
  let total = 0;
  for (const r of rates.values()) total += r;
  const cpu = Number(status.cpu) || 0;
  const parts = [];
  if (userRows.size > 0) parts.push("In all: " + total.toFixed(1) + " Mbit/s");
  parts.push("Server: up " + duration(sys.server_s || 0) + ", CPU " + (cpu / cores).toFixed(1) + " % of all cores (" + cpu.toFixed(1) + " % of one), " + Math.round(Number(status.rssMb) || 0) + " MB");
  $("totals").textContent = parts.join(" \u00b7 ");
}

// ---- the block dialog
let blockTarget = "";
function openBlock(ip, peer) {
  blockTarget = ip;
  $("blockWho").textContent = ip + (peer && peer !== ip ? " (" + peer + ")" : "");
  $("blockDialogDuration").value = "86400";
  $("blockDialogError").textContent = "";
  $("blockDialog").showModal();
}
async function confirmBlock() {
  if (await change("block", { ip: blockTarget, seconds: Number($("blockDialogDuration").value) }, $("blockDialogError"))) $("blockDialog").close();
}

// ---- the tunnel dialog
function askTunnelOff() {
  show($("tunnelSelf"), !!(last && last.status && last.status.tunnel_link && last.status.tunnel_link.indexOf(location.host) >= 0));
  $("tunnel").checked = true;
  $("tunnelDialog").showModal();
}

// ---- the hardware dialog
let hwRx = null, hwEdit = null;
function num(v, d) { return typeof v === "number" && isFinite(v) ? v : d; }
function checkbox(label, on, set) {
  const box = el("input", { type: "checkbox" });
  box.checked = !!on;
  box.addEventListener("change", () => set(box.checked));
  return el("div", { cls: "row" }, [el("label", {}, [box, " " + label])]);
}
function select(label, options, value, set) {
  const s = el("select", {}, options.map((o) => el("option", { value: String(o[0]), text: o[1] })));
  s.value = String(value);
  s.addEventListener("change", () => set(s.value));
  return el("div", { cls: "row" }, [el("label", { text: label }), s]);
}
function numberField(label, value, step, set) {
  const f = el("input", { type: "number", step: String(step) });
  f.value = String(value);
  f.addEventListener("change", () => set(f.value));
  return el("div", { cls: "row" }, [el("label", { text: label }), f]);
}

function tunerBlock(hw, t, index) {
  const tuner = hwEdit.tuners[index];
  const parts = [];
  const rsp = hw !== HW.RTLSDR && hw !== HW.AIRSPY && hw !== HW.AIRSPYHF;
  if (rsp && hw !== HW.RSP1) parts.push(checkbox("FM broadcast notch", tuner.fm, (v) => { tuner.fm = v; }));
  if (rsp && hw !== HW.RSP1 && hw !== HW.RSP2) parts.push(checkbox("DAB notch", tuner.dab, (v) => { tuner.dab = v; }));
  if (hw === HW.RSPDUO && index === 0) parts.push(checkbox("MW notch", tuner.am, (v) => { tuner.am = v; }));
  if (hw !== HW.RSP1 && !(hw === HW.RSPDUO && index === 0)) {
    parts.push(checkbox("Bias-T", tuner.bias, (v) => { tuner.bias = v; }));
    parts.push(el("div", { cls: "note", text: "The bias-T puts DC power on the antenna connector: only for an antenna or amplifier made for it." }));
  }
  const lo = numberField("Converter LO (MHz)", num(tuner.conv_lo, 0) / 1e6, 0.000001, (v) => { tuner.conv_lo = Math.round(Number(v) * 1e6); });
  const kind = select("Converter kind", [[0, "Up (signal + LO)"], [1, "Down, LO below"], [2, "Down, LO above"]], num(tuner.conv_kind, 0), (v) => { tuner.conv_kind = Number(v); });
  const sync = () => { const custom = tuner.conv === "custom"; lo.hidden = !custom; kind.hidden = !custom; };
  parts.push(select("Frequency converter", CONVERTERS.map((c) => [c[0], c[1]]), tuner.conv || "none", (v) => {
    tuner.conv = v;
    const preset = CONVERTERS.find((c) => c[0] === v);
    if (preset && v !== "custom") { tuner.conv_lo = preset[2]; tuner.conv_kind = preset[3]; }
    sync();
  }));
  parts.push(lo, kind);
  sync();
  tuner.cal = tuner.cal || { hf: 0, vhf: 0, uhf: 0 };
  parts.push(numberField("S-meter HF (below 30 MHz), dB", num(tuner.cal.hf, 0), 0.1, (v) => { tuner.cal.hf = Number(v); }));
  parts.push(numberField("S-meter VHF (30 to 300 MHz), dB", num(tuner.cal.vhf, 0), 0.1, (v) => { tuner.cal.vhf = Number(v); }));
  parts.push(numberField("S-meter UHF and up, dB", num(tuner.cal.uhf, 0), 0.1, (v) => { tuner.cal.uhf = Number(v); }));
  return el("fieldset", {}, [el("legend", { text: t })].concat(parts));
}

function rulesBlock(hw) {
  const inputs = INPUTS[hw];
  hwEdit.names = Array.isArray(hwEdit.names) ? hwEdit.names.slice(0, 3) : ["", "", ""];
  while (hwEdit.names.length < 3) hwEdit.names.push("");
  hwEdit.rules = hwEdit.rules || { on: false, rows: [], elsewhere: -1 };
  const parts = [];
  inputs.forEach((input, i) => {
    const f = el("input", { type: "text", maxLength: 24, placeholder: "What is connected" });
    f.value = String(hwEdit.names[i] || "");
    f.addEventListener("change", () => { hwEdit.names[i] = f.value; });
    parts.push(el("div", { cls: "row" }, [el("label", { text: input[0] + (input[1] < 2000 ? " (up to " + input[1] + " MHz)" : "") }), f]));
  });
  parts.push(checkbox("Choose the input by frequency", hwEdit.rules.on, (v) => { hwEdit.rules.on = v; }));
  const rows = el("div");
  const inputOptions = [["", "Input\u2026"]].concat(inputs.map((input, i) => [i, input[0]]));
  const drawRows = () => {
    clear(rows);
    hwEdit.rules.rows.forEach((r, i) => {
      const from = el("input", { type: "text", placeholder: "From MHz", value: r.lo ? String(r.lo / 1e6) : "" });
      const to = el("input", { type: "text", placeholder: "to MHz", value: r.hi ? String(r.hi / 1e6) : "" });
      const which = el("select", {}, inputOptions.map((o) => el("option", { value: String(o[0]), text: o[1] })));
      which.value = r.input === undefined || r.input === null ? "" : String(r.input);
      const remove = el("button", { type: "button", text: "Remove" });
      from.addEventListener("change", () => { r.loText = from.value; });
      to.addEventListener("change", () => { r.hiText = to.value; });
      which.addEventListener("change", () => { r.inputText = which.value; });
      remove.addEventListener("click", () => { hwEdit.rules.rows.splice(i, 1); drawRows(); });
      r.loText = from.value; r.hiText = to.value; r.inputText = which.value;
      rows.append(el("div", { cls: "row" }, [el("span", { text: String(i + 1) + "." }), from, to, which, remove]));
    });
  };
  drawRows();
  const add = el("button", { type: "button", text: "Add a range" });
  add.addEventListener("click", () => { if (hwEdit.rules.rows.length < 12) { hwEdit.rules.rows.push({ input: null, lo: 0, hi: 0 }); drawRows(); } });
  parts.push(rows, add);
  parts.push(select("Elsewhere", [[-1, "The input in use"]].concat(inputs.map((input, i) => [i, input[0]])), num(hwEdit.rules.elsewhere, -1), (v) => { hwEdit.rules.elsewhere = Number(v); }));
  return el("fieldset", {}, [el("legend", { text: "Inputs" })].concat(parts));
}

// The range rows in order; the first fault stops the save with its text.
function checkRules(hw) {
  const inputs = INPUTS[hw];
  if (!inputs || !hwEdit.rules) return "";
  const valid = [];
  for (let i = 0; i < hwEdit.rules.rows.length; i++) {
    const r = hwEdit.rules.rows[i];
    const n = "Range " + (i + 1) + ": ";
    const loText = String(r.loText || "").trim(), hiText = String(r.hiText || "").trim();
    if (loText === "" || hiText === "") return n + "Enter both frequencies in MHz.";
    const lo = Number(loText), hi = Number(hiText);
    if (!isFinite(lo) || !isFinite(hi)) return n + "The frequencies must be numbers.";
    if (r.inputText === "" || r.inputText === undefined) return n + "Choose an input.";
    const input = Number(r.inputText);
    if (!(lo < hi)) return n + "\u201cFrom\u201d must be below \u201cto\u201d.";
    if (lo < 0.001 || hi > 2000) return n + "Frequencies run from 0.001 to 2000 MHz.";
    if (hi > inputs[input][1]) return n + inputs[input][0] + " goes up to " + inputs[input][1] + " MHz.";
    for (const v of valid) {
      if (lo < v.hi && v.lo < hi) return n + "Overlaps range " + v.index + " (" + v.lo + " to " + v.hi + " MHz)";
    }
    valid.push({ index: i + 1, lo: lo, hi: hi });
    r.lo = Math.round(lo * 1e6); r.hi = Math.round(hi * 1e6); r.input = input;
  }
  return "";
}

function openHardware(rx) {
  hwRx = rx;
  hwEdit = JSON.parse(JSON.stringify(rx.hardware || {}));
  const hw = Number(rx.hw) || 0;
  hwEdit.tuners = Array.isArray(hwEdit.tuners) ? hwEdit.tuners : [];
  while (hwEdit.tuners.length < 2) hwEdit.tuners.push({ fm: false, dab: false, am: false, bias: false, conv: "none", conv_lo: 0, conv_kind: 0, cal: { hf: 0, vhf: 0, uhf: 0 } });
  hwEdit.listen = hwEdit.listen || { hz: 0, hz_b: 0, rate: 0, input: 0 };
  $("hwTitle").textContent = "Hardware \u00b7 " + (MODELS[hw] || String(rx.name || "")) + " " + String(rx.serial || "");
  $("hwError").textContent = "";
  const body = $("hwBody");
  clear(body);
  if (hw === HW.RSPDUO) { body.append(tunerBlock(hw, "Tuner 1", 0), tunerBlock(hw, "Tuner 2", 1)); }
  else body.append(tunerBlock(hw, "Tuner", 0));
  const whole = [];
  if (ANTENNAS[hw]) whole.push(select("Antenna port", ANTENNAS[hw].map((a, i) => [i, a]), num(hwEdit.ant, 0), (v) => { hwEdit.ant = Number(v); }));
  if (hw === HW.RSPDX || hw === HW.VIDODE2) whole.push(checkbox("HDR mode", hwEdit.hdr, (v) => { hwEdit.hdr = v; }));
  if (hw === HW.RTLSDR) whole.push(select("Direct sampling", [[-1, "Automatic"], [0, "Off"], [1, "I input"], [2, "Q input"]], num(hwEdit.rtl_ds, -1), (v) => { hwEdit.rtl_ds = Number(v); }));
  if (hw === HW.AIRSPY) whole.push(select("Gain mode", [[0, "Linearity"], [1, "Sensitivity"]], num(hwEdit.airspy_gain_mode, 0), (v) => { hwEdit.airspy_gain_mode = Number(v); }));
  if (hw === HW.AIRSPYHF) {
    whole.push(checkbox("Preamp", hwEdit.hf_preamp, (v) => { hwEdit.hf_preamp = v; }));
    whole.push(checkbox("AGC threshold high", hwEdit.hf_agc_high, (v) => { hwEdit.hf_agc_high = v; }));
  }
  if (whole.length) body.append(el("fieldset", {}, [el("legend", { text: "Receiver" })].concat(whole)));
  if (INPUTS[hw]) body.append(rulesBlock(hw));
  body.append(numberField("Frequency correction (PPM)", num(hwEdit.ppm, 0), 0.01, (v) => { hwEdit.ppm = Number(v); }));
  const listen = hwEdit.listen;
  const lparts = [el("div", { cls: "note", text: "What a receiver nobody controls starts on when a listener opens it (0 for none)." })];
  lparts.push(numberField("Frequency (MHz)", num(listen.hz, 0) / 1e6, 0.000001, (v) => { listen.hz = Math.round(Number(v) * 1e6); }));
  if (hw === HW.RSPDUO) {
    lparts.push(select("Tuner", [[0, "Tuner 1"], [1, "Tuner 2"], [2, "Both"]], num(listen.input, 0), (v) => { listen.input = Number(v); }));
    lparts.push(numberField("Second frequency (MHz)", num(listen.hz_b, 0) / 1e6, 0.000001, (v) => { listen.hz_b = Math.round(Number(v) * 1e6); }));
  }
  const offered = (rx.rates || []).filter((r) => typeof r === "number");
  if (!listen.rate && offered.indexOf(2e6) >= 0) listen.rate = 2e6;
  const rateValues = [0].concat(offered);
  if (rateValues.indexOf(listen.rate) < 0) rateValues.push(listen.rate);
  lparts.push(select("Sample rate", rateValues.map((r) => [r, r === 0 ? "Default" : rateText(r)]), listen.rate, (v) => { listen.rate = Number(v); }));
  body.append(el("fieldset", {}, [el("legend", { text: "Default for listeners" })].concat(lparts)));
  $("hwDialog").showModal();
}

function closeHardware() {
  $("hwDialog").close();
  if (appView) location.href = "vantrel-app://close";
}

async function saveHardware() {
  const hw = Number(hwRx.hw) || 0;
  const fault = checkRules(hw);
  if (fault) { $("hwError").textContent = fault; return; }
  if (hwEdit.rules) hwEdit.rules.rows = hwEdit.rules.rows.map((r) => ({ input: r.input, lo: r.lo, hi: r.hi }));
  if (changing) return;
  changing = true;
  let answer;
  try {
    answer = await post("api/set", { key: "hardware", value: { serial: hwRx.serial, settings: hwEdit } });
  } catch (e) {
    changing = false;
    $("hwError").textContent = "The server does not answer";
    return;
  }
  changing = false;
  if (answer.status === 200) { closeHardware(); poll(); return; }
  if (answer.status === 401) { $("hwDialog").close(); showSignIn(); return; }
  let text = "";
  try { text = (await answer.json()).error || ""; } catch (e) { text = ""; }
  $("hwError").textContent = text || ("Not saved (" + answer.status + ")");
}

// ---- wiring
$("signinButton").addEventListener("click", signIn);
$("password").addEventListener("keydown", (e) => { if (e.key === "Enter") signIn(); });
$("signoutButton").addEventListener("click", signOut);
for (const key of ["max_margin", "tunnel_max_margin"]) $(key).addEventListener("change", () => change(key, Number($(key).value), $("qualityError")));
for (const key of ["max_users", "lan_max_users", "tunnel_max_users"]) {
  $(key).addEventListener("change", () => {
    const text = $(key).value.trim();
    const v = Number(text);
    if (text === "" || !Number.isInteger(v) || v < 0 || v > 10000) { $("usersError").textContent = USER_LIMIT_TEXT; return; }
    change(key, v, $("usersError"));
  });
}
for (const key of ["lan_token", "lan_rotate", "tunnel_when_rx", "tunnel_token", "tunnel_rotate"]) {
  $(key).addEventListener("change", () => change(key, $(key).checked, key.indexOf("lan") === 0 ? $("lanError") : $("tunnelError")));
}
$("tunnel").addEventListener("change", () => {
  if ($("tunnel").checked) change("tunnel", true, $("tunnelError"));
  else askTunnelOff();
});
$("tunnelCancel").addEventListener("click", () => $("tunnelDialog").close());
$("tunnelConfirm").addEventListener("click", () => { $("tunnelDialog").close(); change("tunnel", false, $("tunnelError")); });
$("blockCancel").addEventListener("click", () => $("blockDialog").close());
$("blockConfirm").addEventListener("click", confirmBlock);
$("blockButton").addEventListener("click", async () => {
  const ip = $("blockAddress").value.trim();
  if (await change("block", { ip: ip, seconds: Number($("blockDuration").value) }, $("blockError"))) $("blockAddress").value = "";
});
for (const id of ["blockDialog", "tunnelDialog"]) {
  $(id).addEventListener("click", (e) => { if (e.target === $(id)) $(id).close(); });
}
$("hwCancel").addEventListener("click", closeHardware);
$("hwDialog").addEventListener("cancel", (e) => { e.preventDefault(); closeHardware(); });
$("hwSave").addEventListener("click", saveHardware);
$("usbButton").addEventListener("click", () => change("usb_access", true));
document.addEventListener("visibilitychange", () => { if (!document.hidden && polling) poll(); });
poll();
})();
