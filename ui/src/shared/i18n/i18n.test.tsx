import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { act, render, screen } from "@testing-library/react";
import { useTranslation } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import Header from "../../app/layout/Header";
import en from "./en";
import fr from "./fr";
import i18n, { activeLanguage, changeLanguage, createI18n, LANGUAGE_STORAGE_KEY } from "./index";

type Table = { [key: string]: string | Table };

function flatten(table: Table, prefix = ""): Map<string, string> {
  const out = new Map<string, string>();
  for (const [name, value] of Object.entries(table)) {
    const key = prefix ? `${prefix}.${name}` : name;
    if (typeof value === "string") out.set(key, value);
    else for (const [k, v] of flatten(value, key)) out.set(k, v);
  }
  return out;
}

const enKeys = flatten(en);
const frKeys = flatten(fr);

// Keys put together at run time: the create dialog's two storage choices and
// the kinds of history entries.
const BUILT_KEYS = [
  ...["local", "server"].flatMap((s) => [`galleries.storage.${s}`, `galleries.storage.${s}_hint`]),
  ...["gallery", "picture", "original", "connection"].map((k) => `sync.kind.${k}`),
];

const SECTIONS = "common|sidebar|header|galleries|dashboard|settings|delivery|sync";
const KEY_LITERAL = new RegExp(`["'\`]((?:${SECTIONS})\\.[A-Za-z0-9_.]+)["'\`]`, "g");

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.(ts|tsx)$/.test(name) && !/\.test\.tsx?$/.test(name) && !path.includes("/i18n/") ? [path] : [];
  });
}

function keysUsedInCode(): { key: string; file: string }[] {
  const srcDir = join(__dirname, "..", "..");
  return sourceFiles(srcDir).flatMap((file) =>
    [...readFileSync(file, "utf8").matchAll(KEY_LITERAL)].map((m) => ({ key: m[1], file: relative(srcDir, file) })),
  );
}

describe("translation tables", () => {
  it("hold the same keys in English and French, each a non-empty text", () => {
    expect([...frKeys.keys()].sort()).toEqual([...enKeys.keys()].sort());
    for (const table of [enKeys, frKeys]) {
      for (const [key, text] of table) expect(text, key).not.toBe("");
    }
  });

  it("hold every key the code names or builds", () => {
    const used = keysUsedInCode();
    expect(used.length).toBeGreaterThan(0);
    const missing = [...used, ...BUILT_KEYS.map((key) => ({ key, file: "(built)" }))].filter(
      ({ key }) => !enKeys.has(key),
    );
    expect(missing).toEqual([]);
  });

  it.each([
    ["en", 1, "1 photos"],
    ["en", 12, "12 photos"],
    ["fr", 1, "1 photos"],
  ])("%s photos_count with %i has no singular", (lng, count, text) => {
    expect(i18n.getFixedT(lng)("galleries.detail.photos_count", { count })).toBe(text);
  });

  it("names the default service address in the endpoint help", () => {
    expect(enKeys.get("settings.api.endpoint_help")).toMatch(
      /^Ketterby API address \(https:\/\/.+ by default\)\. Click "Save" at the bottom of the page to apply\.$/,
    );
    expect(frKeys.get("settings.api.endpoint_help")).toMatch(
      /^Adresse de l'API Ketterby \(https:\/\/.+ par défaut\)\./,
    );
  });
});

describe("rendering texts", () => {
  function Unavailable({ error }: { error: string }) {
    const { t } = useTranslation();
    return <p data-testid="probe">{t("galleries.server.unavailable", { error })}</p>;
  }

  afterEach(async () => {
    await act(() => changeLanguage("en"));
  });

  it("shows markup inside an interpolated value as characters", () => {
    render(<Unavailable error={`<b>bad</b> & "quoted"`} />);
    const probe = screen.getByTestId("probe");
    expect(probe.textContent).toBe(`The Selbrooke galleries could not be loaded: <b>bad</b> & "quoted"`);
    expect(probe.querySelector("b")).toBeNull();
  });

  it("switches every shown text at once and remembers the choice", async () => {
    render(<Header />);
    expect(screen.getByText("Welcome to Trevallion")).toBeInTheDocument();
    await act(() => changeLanguage("fr"));
    expect(screen.getByText("Bienvenue sur Trevallion")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Profil" })).toBeInTheDocument();
    expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe("fr");
  });
});

describe("language at start", () => {
  const realLanguages = Object.getOwnPropertyDescriptor(Navigator.prototype, "languages")!;

  function preferLanguages(languages: string[]) {
    Object.defineProperty(window.navigator, "languages", { configurable: true, get: () => languages });
  }

  beforeEach(() => localStorage.clear());
  afterEach(() => {
    Object.defineProperty(window.navigator, "languages", realLanguages);
    localStorage.clear();
  });

  it.each([
    // system languages, remembered code, current language, sample text, marked button
    [["fr-FR", "en"], null, "fr-FR", "Galeries", "fr"],
    [["fr-CA"], null, "fr-CA", "Galeries", "fr"],
    [["de-DE", "fr"], null, "de-DE", "Galleries", null],
    [["en-GB"], null, "en-GB", "Galleries", "en"],
    [["en-US"], "fr", "fr", "Galeries", "fr"],
    [["fr-FR"], "en", "en", "Galleries", "en"],
    [["<script>", "fr"], null, "fr", "Galeries", "fr"],
  ])("system %j with remembered %o gives %s", (languages, remembered, current, galleries, marked) => {
    preferLanguages(languages);
    if (remembered) localStorage.setItem(LANGUAGE_STORAGE_KEY, remembered);
    const instance = createI18n();
    expect(instance.language).toBe(current);
    expect(instance.t("sidebar.galleries")).toBe(galleries);
    expect(activeLanguage(instance.language)).toBe(marked);
    expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe(current);
  });

  it("falls back to English texts, never keys, for a language without a table", () => {
    preferLanguages(["ja-JP"]);
    const instance = createI18n();
    expect(instance.t("header.welcome")).toBe("Welcome to Trevallion");
  });
});
