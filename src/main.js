"use strict";

// The shell injects this object before any script of the page runs.
const bridge = window.__LUMIDROP__;
const invoke = bridge.invoke.bind(bridge);
const listen = bridge.event.listen.bind(bridge.event);

const SITE_URL = "https://www.marrowick.example/";

const mainView = document.getElementById("main-view");
const settingsView = document.getElementById("settings-view");
const helpView = document.getElementById("help-view");
const views = [mainView, settingsView, helpView];
const settingsBtn = document.getElementById("settings-btn");
const helpBtn = document.getElementById("help-btn");
const siteBtn = document.getElementById("site-btn");
const helpClose = document.getElementById("help-close");
const dropzone = document.getElementById("dropzone");
const dropzoneText = document.getElementById("dropzone-text");
const dropzoneFile = document.getElementById("dropzone-file");
const idnoInput = document.getElementById("idno");
const uploadBtn = document.getElementById("upload-btn");
const statusEl = document.getElementById("status");
const cfgUrl = document.getElementById("cfg-url");
const cfgLogin = document.getElementById("cfg-login");
const cfgPassword = document.getElementById("cfg-password");
const cfgObjectType = document.getElementById("cfg-object-type");
const cfgRepType = document.getElementById("cfg-rep-type");
const cfgTest = document.getElementById("cfg-test");
const cfgSave = document.getElementById("cfg-save");
const cfgStatus = document.getElementById("cfg-status");
const cfgImportRow = document.getElementById("cfg-import-row");
const cfgImportPath = document.getElementById("cfg-import-path");

let currentFilePath = null;
let uploading = false;

// The commands answer in any order. A drop that has started supersedes the
// drops before it, and only the latest type fetch fills the lists: an answer
// to an older one belongs to a file or an address the user has left.
let latestDrop = 0;
let latestTypeFetch = 0;

// \s already covers the no-break space, U+FEFF and the line separators;
// NEL (U+0085) is Unicode white space too but not JavaScript's.
const EDGE_SPACE = /^[\s\u0085]+|[\s\u0085]+$/g;

function trimmed(text) {
  return String(text ?? "").replace(EDGE_SPACE, "");
}

// What JSON.stringify would write for the text; a data URL needs none of its
// escapes, so its megabytes are not copied through it.
const NEEDS_ESCAPES = /["\\\u0000-\u001f\ud800-\udfff]/;

function quoted(text) {
  return NEEDS_ESCAPES.test(text) ? JSON.stringify(text) : '"' + text + '"';
}

function errorText(err) {
  return String(err);
}

function setStatus(el, message, kind) {
  el.textContent = message ? message : "";
  el.classList.remove("status-error", "status-success");
  if (kind) {
    el.classList.add("status-" + kind);
  }
  // The settings view scrolls, and its status line is its last element:
  // the outcome of a click must not land below the visible part.
  if (message) {
    el.scrollIntoView({ block: "nearest" });
  }
}

function refreshUploadButton() {
  uploadBtn.disabled =
    uploading || currentFilePath === null || trimmed(idnoInput.value) === "";
}

function resetPreview() {
  dropzone.classList.remove("has-image", "is-pdf");
  dropzone.style.backgroundImage = "";
}

// A command's outcome as a value, { value } or { error }: the answer and the
// failure of a call that no longer counts are dropped alike.
function outcome(call) {
  return call.then(
    (value) => ({ value }),
    (error) => ({ error })
  );
}

async function handleFile(path) {
  const drop = ++latestDrop;
  const superseded = () => drop !== latestDrop;
  setStatus(statusEl);
  resetPreview();

  const inspected = await outcome(invoke("inspect_file", { path }));
  if (superseded()) {
    return;
  }
  if ("error" in inspected) {
    currentFilePath = null;
    dropzoneFile.hidden = true;
    dropzoneText.hidden = false;
    refreshUploadButton();
    setStatus(statusEl, errorText(inspected.error), "error");
    return;
  }

  const info = inspected.value;
  currentFilePath = path;
  dropzoneFile.textContent = info.filename;
  dropzoneFile.hidden = false;
  dropzoneText.hidden = true;
  idnoInput.value = info.idno;
  refreshUploadButton();

  const preview = await outcome(invoke("preview_file", { path }));
  if (superseded()) {
    return;
  }
  // Without a preview the zone keeps its plain look with the file name.
  if (!("error" in preview)) {
    if (typeof preview.value === "string" && preview.value !== "") {
      dropzone.style.backgroundImage = "url(" + quoted(preview.value) + ")";
      dropzone.classList.add("has-image");
    } else {
      dropzone.classList.add("is-pdf");
    }
  }

  await doUpload();
}

async function doUpload() {
  const idno = trimmed(idnoInput.value);
  if (currentFilePath === null || idno === "" || uploading) {
    return;
  }

  uploading = true;
  refreshUploadButton();
  uploadBtn.textContent = "Envoi en cours…";
  setStatus(statusEl, "Connexion à Tessarion…");

  try {
    const result = await invoke("upload_file", { path: currentFilePath, idno });
    const verdict = result.object_created
      ? "objet " + result.idno + " créé"
      : "objet " + result.idno + " existant";
    setStatus(statusEl, "", "success");

    const link = document.createElement("a");
    link.href = "#";
    link.textContent =
      result.representation_id > 0
        ? "représentation #" + result.representation_id
        : "ouvrir l'objet";
    link.title = "Ouvrir l'objet dans Tessarion";
    const editorUrl = result.editor_url;
    link.addEventListener("click", (event) => {
      event.preventDefault();
      invoke("open_url", { url: editorUrl }).catch(() => {});
    });

    statusEl.append("Média envoyé : ", verdict, " (", link, ").");
  } catch (err) {
    setStatus(statusEl, errorText(err), "error");
  } finally {
    uploading = false;
    uploadBtn.textContent = "Uploader";
    refreshUploadButton();
  }
}

function showView(view) {
  for (const v of views) {
    v.hidden = v !== view;
  }
  // A hidden view keeps where it was scrolled to, by a click or a status
  // line brought into view: it opens again at its heading.
  view.scrollTop = 0;
}

function selectedCode(select) {
  const option = select.options[select.selectedIndex];
  return option ? option.value : "";
}

function readSettingsForm() {
  return {
    url: trimmed(cfgUrl.value).replace(/\/+$/, ""),
    login: trimmed(cfgLogin.value),
    password: cfgPassword.value,
    object_type: selectedCode(cfgObjectType),
    representation_type: selectedCode(cfgRepType),
    import_path: trimmed(cfgImportPath.value),
  };
}

function accessConfigured(s) {
  return Boolean(s && s.url && s.login && s.password);
}

function populateTypeSelect(select, types, savedCode) {
  select.replaceChildren();
  const saved = savedCode ? String(savedCode) : "";

  if (!types || types.length === 0) {
    select.add(
      new Option(saved || "— enregistrez l'accès pour charger les types —", saved)
    );
    select.selectedIndex = 0;
    return;
  }

  for (const type of types) {
    const label = type.name ? type.name + " (" + type.code + ")" : type.code;
    select.add(new Option(label, type.code));
  }
  const index = types.findIndex((type) => type.code === saved);
  select.selectedIndex = index >= 0 ? index : 0;
}

// Yields whether the lists were filled: false, and no failure either, when a
// later fetch has started meanwhile, whose own answer has the say.
async function loadTypes(saved) {
  const fetchNumber = ++latestTypeFetch;
  const fetched = await outcome(invoke("fetch_types", { settings: readSettingsForm() }));
  if (fetchNumber !== latestTypeFetch) {
    return false;
  }
  if ("error" in fetched) {
    throw fetched.error;
  }
  populateTypeSelect(cfgObjectType, fetched.value.object_types, saved.object_type);
  populateTypeSelect(cfgRepType, fetched.value.representation_types, saved.representation_type);
  return true;
}

async function onDrop(event) {
  dropzone.classList.remove("dragover");
  if (uploading) {
    return;
  }
  const paths = (event.payload && event.payload.paths) || [];
  if (paths.length === 0) {
    return;
  }
  if (paths.length > 1) {
    setStatus(statusEl, "Déposez un seul fichier à la fois.", "error");
    return;
  }
  await handleFile(paths[0]);
}

async function onSettingsButton() {
  if (!settingsView.hidden) {
    showView(mainView);
    return;
  }

  setStatus(cfgStatus);
  let saved = {};
  try {
    saved = await invoke("get_settings");
    cfgUrl.value = saved.url ?? "";
    cfgLogin.value = saved.login ?? "";
    cfgPassword.value = saved.password ?? "";
    populateTypeSelect(cfgObjectType, null, saved.object_type);
    populateTypeSelect(cfgRepType, null, saved.representation_type);
    cfgImportPath.value = saved.import_path ?? "";
    cfgImportRow.hidden = !saved.import_path;
  } catch (err) {
    saved = {};
    setStatus(cfgStatus, errorText(err), "error");
  }

  showView(settingsView);
  if (cfgStatus.textContent) {
    cfgStatus.scrollIntoView({ block: "nearest" });
  }

  if (accessConfigured(saved)) {
    loadTypes(saved).catch(() => {});
  }
}

async function onSaveButton() {
  const settings = readSettingsForm();
  try {
    await invoke("save_settings", { settings });
    if (!accessConfigured(settings)) {
      setStatus(cfgStatus, "Réglages enregistrés.", "success");
      setTimeout(() => showView(mainView), 600);
      return;
    }
    setStatus(cfgStatus, "Récupération des types…");
    if (!(await loadTypes(settings))) {
      // What started the later fetch reports its outcome.
      return;
    }
    await invoke("save_settings", { settings: readSettingsForm() });
    setStatus(cfgStatus, "Réglages enregistrés — types chargés.", "success");
  } catch (err) {
    setStatus(cfgStatus, errorText(err), "error");
  }
}

async function onTestButton() {
  setStatus(cfgStatus, "Test de connexion…");
  cfgTest.disabled = true;
  try {
    const info = await invoke("test_connection", { settings: readSettingsForm() });
    if (info.version === "json_v17") {
      cfgImportRow.hidden = false;
    }
    setStatus(
      cfgStatus,
      "Connexion réussie (" + info.username + ") — " + info.version_label + ".",
      "success"
    );
  } catch (err) {
    setStatus(cfgStatus, errorText(err), "error");
  } finally {
    cfgTest.disabled = false;
  }
}

// Past the last control the engine hands the focus to the window, which has
// nothing else to focus: one Tab press would land nowhere before the cycle
// starts again. The cycle stays inside the page, both ways.
function tabCycle() {
  return [...document.querySelectorAll("a[href], button, input, select")].filter(
    (el) => !el.disabled && el.getClientRects().length > 0
  );
}

// A view change hides the control that had the focus: the focus stays on it
// out of sight or falls to the body, and from there the engine's own Tab
// hands it to the window.
function focusLost() {
  const active = document.activeElement;
  return !active || active === document.body || active.getClientRects().length === 0;
}

function onTabKey(event) {
  // With Shift held, the engine names the key "Unidentified": its code tells.
  const tab = event.key === "Tab" || event.code === "Tab";
  if (!tab || event.altKey || event.ctrlKey || event.metaKey) {
    return;
  }
  const cycle = tabCycle();
  let targets = cycle;
  if (focusLost()) {
    // The shown view takes the focus back, at its first control going
    // forward and at its last going back.
    const view = views.find((v) => !v.hidden);
    const own = cycle.filter((el) => view && view.contains(el));
    if (own.length > 0) {
      targets = own;
    }
  } else if (document.activeElement !== (event.shiftKey ? cycle[0] : cycle.at(-1))) {
    return;
  }
  if (targets.length > 0) {
    event.preventDefault();
    (event.shiftKey ? targets.at(-1) : targets[0]).focus({ focusVisible: true });
  }
}

idnoInput.addEventListener("input", refreshUploadButton);
document.addEventListener("keydown", onTabKey);

listen("shell://drag-enter", () => dropzone.classList.add("dragover"));
listen("shell://drag-leave", () => dropzone.classList.remove("dragover"));
listen("shell://drag-drop", onDrop);

uploadBtn.addEventListener("click", doUpload);
settingsBtn.addEventListener("click", onSettingsButton);
siteBtn.addEventListener("click", () => {
  invoke("open_url", { url: SITE_URL }).catch(() => {});
});
helpBtn.addEventListener("click", () => {
  showView(helpView.hidden ? helpView : mainView);
});
helpClose.addEventListener("click", () => showView(mainView));
cfgSave.addEventListener("click", onSaveButton);
cfgTest.addEventListener("click", onTestButton);

refreshUploadButton();
