import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it } from "vitest";
import { useSettingsStore } from "../stores/settingsStore";
import { pauseBeforeNextClick } from "../../../test/clicks";
import { useOnlineFake } from "../../../test/peers";
import { resetSettingsStore } from "../../../test/stores";
import { FormatsSection } from "./FormatsSection";

const online = useOnlineFake();

const digital = { id: 1, name: "Photo numérique", price: 5, isDigital: true, sortOrder: 0, currency: "EUR" };
const print13 = { id: 2, name: "Tirage 13x18", price: 8.5, isDigital: false, sortOrder: 1 };
const print20 = { id: 3, name: "Tirage 20x30", price: 15, isDigital: false, sortOrder: 2 };

function settings(apiKey: string | null, serverEndpoint = online.url) {
  useSettingsStore.setState({ settings: { initialized: true, apiKey, serverEndpoint } });
}

const rows = () => screen.queryAllByTestId("format-row");
const nameFields = () => screen.queryAllByRole("textbox", { name: "Format" }) as HTMLInputElement[];
const priceFields = () => screen.queryAllByRole("spinbutton", { name: "Price" }) as HTMLInputElement[];
const saveButton = () => screen.getByRole("button", { name: /Save the formats|Saving/ });
const puts = () => online.requests.filter((r) => r.method === "PUT");

async function showLoaded(formats: object[] = [digital, print13, print20]) {
  online.state.formats = formats.map((f) => ({ ...f }));
  online.state.nextFormat = 10;
  render(<FormatsSection />);
  await waitFor(() => expect(rows()).toHaveLength(formats.length));
  await waitFor(() => expect(screen.getByRole("button", { name: "Add a format" })).toBeEnabled());
}

beforeEach(() => {
  resetSettingsStore();
  settings("key-1");
});

describe("FormatsSection", () => {
  it("requests nothing without an account key", async () => {
    settings(null);
    render(<FormatsSection />);
    await new Promise((r) => setTimeout(r, 50));
    expect(online.requests).toHaveLength(0);
    expect(rows()).toHaveLength(0);
  });

  it("shows the service's list in its order, the digital row with pill and icon instead of a remove button", async () => {
    await showLoaded([print20, digital, print13]);
    expect(online.requests.map((r) => `${r.method} ${r.path} ${r.headers.apikey}`)).toEqual([
      "GET /api/Ingest/formats key-1",
    ]);
    expect(nameFields().map((f) => f.value)).toEqual(["Tirage 20x30", "Photo numérique", "Tirage 13x18"]);
    expect(priceFields().map((f) => f.value)).toEqual(["15", "5", "8.5"]);
    const [first, digitalRow, last] = rows();
    expect(within(digitalRow).getByRole("img", { name: "Digital photo" })).toBeInTheDocument();
    expect(within(digitalRow).getByText("Digital photo")).toBeInTheDocument();
    expect(within(digitalRow).queryByRole("button", { name: "Remove" })).toBeNull();
    expect(within(first).getByRole("button", { name: "Remove" })).toBeInTheDocument();
    expect(within(first).queryByRole("img", { name: "Digital photo" })).toBeNull();

    expect(within(first).getByRole("button", { name: "Move up" })).toBeDisabled();
    expect(within(first).getByRole("button", { name: "Move down" })).toBeEnabled();
    expect(within(last).getByRole("button", { name: "Move up" })).toBeEnabled();
    expect(within(last).getByRole("button", { name: "Move down" })).toBeDisabled();
    expect(saveButton()).toBeDisabled();
  });

  it("disables both moves for a list of one", async () => {
    await showLoaded([digital]);
    expect(screen.getByRole("button", { name: "Move up" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Move down" })).toBeDisabled();
  });

  it.each<[string, boolean, (user: ReturnType<typeof userEvent.setup>) => Promise<void>]>([
    ["a new row without a name", false, (u) => u.click(screen.getByRole("button", { name: "Add a format" }))],
    [
      "a new row once named",
      true,
      async (u) => {
        await u.click(screen.getByRole("button", { name: "Add a format" }));
        await u.type(nameFields()[3], "Tirage 30x40");
      },
    ],
    [
      "a blank name",
      false,
      async (u) => {
        await u.clear(nameFields()[1]);
        await u.type(nameFields()[1], "   ");
      },
    ],
    [
      "names equal but for case and blanks",
      false,
      async (u) => {
        await u.clear(nameFields()[2]);
        await u.type(nameFields()[2], "  tirage 13X18 ");
      },
    ],
    [
      "a negative price",
      false,
      async (u) => {
        await u.clear(priceFields()[1]);
        await u.type(priceFields()[1], "-1");
      },
    ],
    ["an emptied price", true, (u) => u.clear(priceFields()[1])],
  ])("%s: Save enabled %s", async (_label, enabled, change) => {
    const user = userEvent.setup();
    await showLoaded();
    await change(user);
    if (enabled) expect(saveButton()).toBeEnabled();
    else expect(saveButton()).toBeDisabled();
  });

  it("caps a name at 100 characters", async () => {
    await showLoaded([digital]);
    expect(nameFields()[0].maxLength).toBe(100);
  });

  it("saves moved, edited, removed and new rows with renumbered sortOrder and shows the reply", async () => {
    const user = userEvent.setup();
    await showLoaded();
    await user.click(within(rows()[2]).getByRole("button", { name: "Move up" })); // 20x30 above 13x18
    await user.click(within(rows()[0]).getByRole("button", { name: "Move down" })); // digital below 20x30
    await user.click(screen.getByRole("button", { name: "Add a format" }));
    await user.type(nameFields()[3], "  Tirage 30x40  ");
    await user.clear(priceFields()[3]);
    await user.type(priceFields()[3], "24.9");
    await user.clear(priceFields()[2]);
    await user.click(saveButton());

    expect(await screen.findByText("Formats saved")).toBeInTheDocument();
    expect(puts()).toHaveLength(1);
    expect(puts()[0].json).toEqual([
      { ...print20, sortOrder: 0 },
      { ...digital, sortOrder: 1 },
      { ...print13, price: 0, sortOrder: 2 },
      { id: null, name: "Tirage 30x40", price: 24.9, isDigital: false, sortOrder: 3 },
    ]);
    // the service's reply (with the new row's identifier) is the list now
    expect(nameFields().map((f) => f.value)).toEqual([
      "Tirage 20x30",
      "Photo numérique",
      "Tirage 13x18",
      "Tirage 30x40",
    ]);
    expect(saveButton()).toBeDisabled();

    pauseBeforeNextClick();
    await user.click(within(rows()[2]).getByRole("button", { name: "Remove" }));
    await user.click(saveButton());
    await waitFor(() => expect(puts()).toHaveLength(2));
    expect((puts()[1].json as { name: string; id: unknown }[]).map((f) => [f.name, f.id])).toEqual([
      ["Tirage 20x30", 3],
      ["Photo numérique", 1],
      ["Tirage 30x40", 10],
    ]);
  });

  it.each([
    [
      "a plain-text refusal",
      { status: 400, body: "Duplicate format name" },
      "The formats could not be saved. Duplicate format name",
    ],
    ["no reply", { drop: true }, "The formats could not be saved. Network Error"],
    ["an empty text reply", { status: 500, body: "" }, "The formats could not be saved."],
  ])("a save failing with %s keeps the list and Save", async (_label, rule, text) => {
    const user = userEvent.setup();
    await showLoaded();
    await user.clear(nameFields()[1]);
    await user.type(nameFields()[1], "Petit tirage");
    online.fail({ method: "PUT", path: "/api/Ingest/formats", times: 1, ...rule });
    await user.click(saveButton());
    expect(await screen.findByRole("status")).toHaveTextContent(new RegExp(`^${text.replace(/\./g, "\\.")}$`));
    expect(nameFields()[1].value).toBe("Petit tirage");
    expect(saveButton()).toBeEnabled();

    pauseBeforeNextClick();
    await user.click(saveButton());
    expect(await screen.findByText("Formats saved")).toBeInTheDocument();
    expect((puts().at(-1)!.json as { name: string }[])[1].name).toBe("Petit tirage");
  });

  it("sends one list for a double click on Save", async () => {
    const user = userEvent.setup();
    await showLoaded();
    await user.clear(nameFields()[1]);
    await user.type(nameFields()[1], "Petit tirage");
    // both clicks land before the page redraws
    act(() => {
      saveButton().click();
      saveButton().click();
    });
    expect(await screen.findByText("Formats saved")).toBeInTheDocument();
    expect(puts()).toHaveLength(1);
  });

  it("shows a failed load with the detail, leaving the list empty but editable", async () => {
    online.fail({ method: "GET", path: "/api/Ingest/formats", status: 401, body: "Unknown account key" });
    render(<FormatsSection />);
    expect(await screen.findByRole("status")).toHaveTextContent(
      "The formats could not be read from Ketterby. Unknown account key",
    );
    expect(rows()).toHaveLength(0);
    await userEvent.click(screen.getByRole("button", { name: "Add a format" }));
    expect(rows()).toHaveLength(1);
  });

  it("treats a reply that is not a list as a failed load", async () => {
    online.fail({ method: "GET", path: "/api/Ingest/formats", status: 200, body: { formats: [] } });
    render(<FormatsSection />);
    expect(await screen.findByRole("status")).toHaveTextContent(/^The formats could not be read from Ketterby\.$/);
    expect(rows()).toHaveLength(0);
  });

  it("reloads when the key or the address changes, dropping unsaved edits", async () => {
    const user = userEvent.setup();
    await showLoaded([digital, print13]);
    await user.clear(nameFields()[1]);
    await user.type(nameFields()[1], "edited");
    online.state.formats = [{ ...print20 }];
    act(() => settings("key-2"));
    await waitFor(() => expect(nameFields().map((f) => f.value)).toEqual(["Tirage 20x30"]));
    expect(online.requests.at(-1)!.headers.apikey).toBe("key-2");
    expect(saveButton()).toBeDisabled();

    act(() => settings("key-2", `${online.url}/`));
    await waitFor(() => expect(online.requests.filter((r) => r.method === "GET")).toHaveLength(3));
  });
});
