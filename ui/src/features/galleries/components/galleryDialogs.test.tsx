import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { Link, MemoryRouter, useLocation } from "react-router";
import { ask } from "../../../shared/invoke";
import { useGalleryStore, type UiGallery } from "../stores/galleryStore";
import { useSettingsStore } from "../../settings/stores/settingsStore";
import { useServerUrlStore } from "../../settings/stores/serverUrlStore";
import { installFakeBridge, type FakeBridge, type Handler } from "../../../test/bridge";
import { gallery } from "../../../test/galleryFixtures";
import { useSelbrookeFake } from "../../../test/peers";
import { CreateGalleryDialog } from "./CreateGalleryDialog";
import { EditGalleryDialog } from "./EditGalleryDialog";
import { DOUBLE_CLICK_MS } from "../../../shared/useSingleAction";
import { clickPressedAt } from "../../../test/clicks";

vi.mock("../../../shared/invoke", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../../shared/invoke")>()),
  ask: vi.fn(),
}));

const selbrooke = useSelbrookeFake();

function Where() {
  const location = useLocation();
  return <p data-testid="where">{location.pathname + location.search}</p>;
}

function renderDialog(dialog: React.ReactNode) {
  return render(
    <MemoryRouter initialEntries={["/galleries/G"]}>
      {dialog}
      <Where />
    </MemoryRouter>,
  );
}

const where = () => screen.getByTestId("where").textContent;

let bridge: FakeBridge;
const serve = (handlers: Record<string, Handler>) => {
  bridge = installFakeBridge(handlers);
};
const requestOf = (cmd: string) => bridge.callsOf(cmd)[0];

beforeEach(() => {
  useSettingsStore.setState({ settings: { initialized: true, localRootFolder: "/r" } });
  useServerUrlStore.setState({ url: "" });
  serve({});
  vi.mocked(ask).mockReset();
  // Only the clock is faked: a deliberate second click comes after the double-click time.
  vi.useFakeTimers({ toFake: ["Date", "performance"] });
});

afterEach(() => {
  vi.useRealTimers();
});

const later = () => vi.advanceTimersByTime(DOUBLE_CLICK_MS);

describe("CreateGalleryDialog", () => {
  it.each([
    { root: "/r", url: "", chooser: false, chosen: "local" },
    { root: "/r", url: "http://sb", chooser: true, chosen: "local" },
    { root: "", url: "http://sb", chooser: true, chosen: "server" },
    { root: "", url: "", chooser: false, chosen: "local" },
  ])("root '$root', server '$url': chooser $chooser, $chosen chosen", ({ root, url, chooser, chosen }) => {
    useSettingsStore.setState({ settings: { initialized: true, localRootFolder: root } });
    useServerUrlStore.setState({ url });
    renderDialog(<CreateGalleryDialog onClose={() => {}} />);

    const local = screen.queryByRole("button", { name: /Local folder/ });
    const server = screen.queryByRole("button", { name: /^Selbrooke/ });
    expect(local !== null).toBe(chooser);
    if (chooser) {
      expect((chosen === "local" ? local : server)!).toHaveAttribute("aria-pressed", "true");
      expect(local!.hasAttribute("disabled")).toBe(root === "");
    }
    const publishLabel = chosen === "server" ? /Publish to Ketterby/ : "Synchronize gallery to cloud";
    expect(screen.getByLabelText(publishLabel)).toBeInTheDocument();
  });

  it("sends only the filled keys, then opens the new local gallery", async () => {
    serve({ create_gallery: () => gallery("NEW123456789") });
    const onClose = vi.fn();
    renderDialog(<CreateGalleryDialog onClose={onClose} />);
    const submit = screen.getByRole("button", { name: "Create Gallery" });
    expect(submit).toBeDisabled();

    fireEvent.change(screen.getByLabelText("Gallery Name *"), { target: { value: " " } });
    fireEvent.click(submit);

    await waitFor(() => expect(where()).toBe("/galleries/NEW123456789"));
    expect(requestOf("create_gallery")).toEqual({
      request: { name: " ", isPublic: true, shouldSync: false, defaultPicturePrice: 0 },
    });
    expect(onClose).toHaveBeenCalled();
  });

  it("keeps a typed password after public is ticked again, and sends an emptied price as null", async () => {
    serve({ create_gallery: () => gallery("NEW123456789") });
    renderDialog(<CreateGalleryDialog onClose={() => {}} />);
    fireEvent.change(screen.getByLabelText("Gallery Name *"), { target: { value: "Night" } });
    fireEvent.change(screen.getByLabelText("Description"), { target: { value: "d" } });
    fireEvent.change(screen.getByLabelText("Gallery Date"), { target: { value: "2024-06-30" } });
    const isPublic = screen.getByLabelText("Make gallery public");
    fireEvent.click(isPublic);
    fireEvent.change(screen.getByLabelText("Password (Optional)"), { target: { value: "s3cret" } });
    fireEvent.click(isPublic);
    expect(screen.queryByLabelText("Password (Optional)")).toBeNull();
    fireEvent.click(screen.getByLabelText("Synchronize gallery to cloud"));
    fireEvent.change(screen.getByLabelText("Default picture price (€)"), { target: { value: "" } });
    fireEvent.click(screen.getByRole("button", { name: "Create Gallery" }));

    await waitFor(() => expect(requestOf("create_gallery")).toBeDefined());
    expect(requestOf("create_gallery")).toEqual({
      request: {
        name: "Night",
        description: "d",
        galleryDate: "2024-06-30",
        isPublic: true,
        password: "s3cret",
        shouldSync: true,
        defaultPicturePrice: null,
      },
    });
  });

  it("stays open with the form as it was when creation fails", async () => {
    serve({
      create_gallery: () => {
        throw "Local root folder not configured. Please set it in Settings.";
      },
    });
    const onClose = vi.fn();
    renderDialog(<CreateGalleryDialog onClose={onClose} />);
    fireEvent.change(screen.getByLabelText("Gallery Name *"), { target: { value: "Kept" } });
    fireEvent.click(screen.getByRole("button", { name: "Create Gallery" }));

    expect(await screen.findByRole("alert")).toHaveTextContent(
      "The gallery could not be created: Local root folder not configured. Please set it in Settings.",
    );
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByLabelText("Gallery Name *")).toHaveValue("Kept");
    expect(where()).toBe("/galleries/G");
  });

  it("makes one gallery for a double click on Create Gallery", async () => {
    let answer!: (g: UiGallery) => void;
    serve({ create_gallery: () => new Promise((resolve) => (answer = resolve)) });
    renderDialog(<CreateGalleryDialog onClose={() => {}} />);
    fireEvent.change(screen.getByLabelText("Gallery Name *"), { target: { value: "Twice" } });
    const submit = screen.getByRole("button", { name: "Create Gallery" });
    // both clicks land before the page redraws
    act(() => {
      submit.click();
      submit.click();
    });
    await waitFor(() => expect(answer).toBeDefined());
    answer(gallery("NEW123456789"));
    await waitFor(() => expect(where()).toBe("/galleries/NEW123456789"));
    expect(bridge.callsOf("create_gallery")).toHaveLength(1);
  });

  it("creates on the Selbrooke server and opens it with ?src=server", async () => {
    useSettingsStore.setState({ settings: { initialized: true, localRootFolder: "" } });
    useServerUrlStore.setState({ url: selbrooke.url });
    renderDialog(<CreateGalleryDialog onClose={() => {}} />);
    fireEvent.change(screen.getByLabelText("Gallery Name *"), { target: { value: "On server" } });
    fireEvent.click(screen.getByRole("button", { name: "Create Gallery" }));

    await waitFor(() => expect(where()).toMatch(/\?src=server$/));
    const created = selbrooke.state.galleries[0];
    expect(where()).toBe(`/galleries/${created.galleryId}?src=server`);
    expect(created.name).toBe("On server");
    expect(bridge.calls).toEqual([]);
  });
});

describe("a click after the answer, before the dialog is gone", () => {
  it.each([
    {
      action: "Create Gallery",
      cmd: "create_gallery",
      dialog: () => <CreateGalleryDialog onClose={() => {}} />,
    },
    {
      action: "Save Changes",
      cmd: "update_gallery",
      dialog: () => <EditGalleryDialog gallery={gallery("G", { source: "local" })} onClose={() => {}} />,
    },
    {
      action: "Delete Gallery",
      cmd: "delete_gallery",
      dialog: () => <EditGalleryDialog gallery={gallery("G", { source: "local" })} onClose={() => {}} />,
    },
  ])("$action sends one $cmd", async ({ action, cmd, dialog }) => {
    serve({ [cmd]: () => gallery("NEW123456789", { name: "One" }) });
    vi.mocked(ask).mockResolvedValue(true);
    // The opener has not taken the dialog away yet: it stays in the page.
    renderDialog(dialog());
    const name = screen.getByLabelText("Gallery Name *");
    fireEvent.change(name, { target: { value: "One" } });
    const button = screen.getByRole("button", { name: action });
    fireEvent.click(button);
    await waitFor(() => expect(bridge.callsOf(cmd)).toHaveLength(1));
    await act(async () => {});
    later();
    fireEvent.click(button);
    await act(async () => {});
    expect(bridge.callsOf(cmd)).toHaveLength(1);
    expect(ask).toHaveBeenCalledTimes(action === "Delete Gallery" ? 1 : 0);
  });
});

// A page with the dialog over a link to another gallery, as the gallery list is under the create dialog.
function OverLink({ dialog }: { dialog: (onClose: () => void) => React.ReactNode }) {
  const [open, setOpen] = useState(true);
  return (
    <MemoryRouter initialEntries={["/galleries/G"]}>
      <Link to="/galleries/OTHER">Another gallery</Link>
      {open && dialog(() => setOpen(false))}
      <Where />
    </MemoryRouter>
  );
}

describe("the rest of a double click, once the dialog is gone", () => {
  it.each([
    {
      action: "Create Gallery",
      dialog: (onClose: () => void) => <CreateGalleryDialog onClose={onClose} />,
      shown: "/galleries/NEW123456789",
    },
    {
      action: "Save Changes",
      dialog: (onClose: () => void) => (
        <EditGalleryDialog gallery={gallery("G", { source: "local" })} onClose={onClose} />
      ),
      shown: "/galleries/G",
    },
    {
      action: "Delete Gallery",
      dialog: (onClose: () => void) => (
        <EditGalleryDialog gallery={gallery("G", { source: "local" })} onClose={onClose} />
      ),
      shown: "/galleries",
    },
  ])(
    "$action: the second click reaches nothing it uncovers, a click 500 ms later does",
    async ({ action, dialog, shown }) => {
      serve({
        create_gallery: () => gallery("NEW123456789", { name: "One" }),
        update_gallery: () => gallery("G", { name: "One" }),
        delete_gallery: () => true,
      });
      vi.mocked(ask).mockResolvedValue(true);
      render(<OverLink dialog={dialog} />);
      fireEvent.change(screen.getByLabelText("Gallery Name *"), { target: { value: "One" } });
      fireEvent.click(screen.getByRole("button", { name: action }), { detail: 1 });
      await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
      await waitFor(() => expect(where()).toBe(shown));

      fireEvent.click(screen.getByText("Another gallery"), { detail: 2 });
      await act(async () => {});
      expect(where()).toBe(shown);

      vi.advanceTimersByTime(500);
      fireEvent.click(screen.getByText("Another gallery"), { detail: 1 });
      await waitFor(() => expect(where()).toBe("/galleries/OTHER"));
    },
  );
});

describe("EditGalleryDialog", () => {
  const privateWithPassword = gallery("G", { isPublic: false, hasPassword: true, name: "Secret", source: "local" });

  it("warns that an empty password removes protection, and saves without one", async () => {
    serve({ update_gallery: () => ({ ...privateWithPassword, hasPassword: false }) });
    const onClose = vi.fn();
    renderDialog(<EditGalleryDialog gallery={privateWithPassword} onClose={onClose} />);

    const field = screen.getByLabelText("Password (Leave blank to remove)");
    expect(field).toHaveAttribute("placeholder", "Enter new password or leave blank");
    expect(screen.getByText("Warning: Leaving this blank will remove password protection.")).toBeInTheDocument();
    fireEvent.change(field, { target: { value: "x" } });
    expect(screen.queryByText(/Warning: Leaving this blank/)).toBeNull();
    fireEvent.change(field, { target: { value: "" } });

    fireEvent.click(screen.getByRole("button", { name: "Save Changes" }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(requestOf("update_gallery")).toEqual({
      id: "G",
      request: { name: "Secret", isPublic: false, shouldSync: false, defaultPicturePrice: 0 },
    });
  });

  it("starts from the gallery's values and closes even when the update fails", async () => {
    serve({
      update_gallery: () => {
        throw "Gallery not found: G";
      },
    });
    const g: UiGallery = gallery("G", {
      description: "desc",
      galleryDate: "2024-01-02",
      shouldSync: true,
      defaultPicturePrice: 7.25,
      source: "local",
    });
    const onClose = vi.fn();
    renderDialog(<EditGalleryDialog gallery={g} onClose={onClose} />);
    expect(screen.queryByLabelText(/Password/)).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Save Changes" }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(requestOf("update_gallery")).toEqual({
      id: "G",
      request: {
        name: "Gallery G",
        description: "desc",
        galleryDate: "2024-01-02",
        isPublic: true,
        shouldSync: true,
        defaultPicturePrice: 7.25,
      },
    });
    expect(useGalleryStore.getState().error).toBe("Gallery not found: G");
  });

  it("deletes only on yes (a failed question counts as no), then shows the gallery list", async () => {
    serve({ delete_gallery: () => true });
    const onClose = vi.fn();
    renderDialog(<EditGalleryDialog gallery={gallery("G", { source: "local" })} onClose={onClose} />);

    vi.mocked(ask).mockResolvedValueOnce(false);
    fireEvent.click(screen.getByRole("button", { name: "Delete Gallery" }));
    await waitFor(() => expect(ask).toHaveBeenCalledTimes(1));
    expect(ask).toHaveBeenCalledWith("Are you sure you want to delete this gallery? This action cannot be undone.", {
      title: "Delete Gallery",
      kind: "warning",
    });
    expect(bridge.calls).toEqual([]);
    expect(onClose).not.toHaveBeenCalled();

    later();
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.mocked(ask).mockRejectedValueOnce("dialog unavailable");
    fireEvent.click(screen.getByRole("button", { name: "Delete Gallery" }));
    await waitFor(() => expect(log).toHaveBeenCalledWith("Error asking for confirmation:", "dialog unavailable"));
    expect(bridge.calls).toEqual([]);
    expect(onClose).not.toHaveBeenCalled();

    later();
    vi.mocked(ask).mockResolvedValueOnce(true);
    fireEvent.click(screen.getByRole("button", { name: "Delete Gallery" }));
    await waitFor(() => expect(where()).toBe("/galleries"));
    expect(requestOf("delete_gallery")).toEqual({ id: "G" });
    expect(onClose).toHaveBeenCalled();
  });

  it("asks one question for a double click on Delete Gallery", async () => {
    serve({ delete_gallery: () => true });
    let reply!: (yes: boolean) => void;
    vi.mocked(ask).mockImplementation(() => new Promise((resolve) => (reply = resolve)));
    renderDialog(<EditGalleryDialog gallery={gallery("G", { source: "local" })} onClose={() => {}} />);
    const del = screen.getByRole("button", { name: "Delete Gallery" });
    act(() => {
      del.click();
      del.click();
    });
    await waitFor(() => expect(reply).toBeDefined());
    reply(true);
    await waitFor(() => expect(where()).toBe("/galleries"));
    expect(ask).toHaveBeenCalledTimes(1);
    expect(bridge.callsOf("delete_gallery")).toHaveLength(1);
  });

  it.each([
    { answered: "at once", answerAfter: 0 },
    { answered: "after 600 ms", answerAfter: 600 },
  ])(
    "asks one question for a click pressed 100 ms after the first, handled after a no answered $answered, and asks again later",
    async ({ answerAfter }) => {
      let reply!: (yes: boolean) => void;
      vi.mocked(ask).mockImplementation(() => new Promise((resolve) => (reply = resolve)));
      renderDialog(<EditGalleryDialog gallery={gallery("G", { source: "local" })} onClose={() => {}} />);
      const del = screen.getByRole("button", { name: "Delete Gallery" });
      const pressed = performance.now();
      fireEvent.click(del);
      await waitFor(() => expect(ask).toHaveBeenCalledTimes(1));
      vi.advanceTimersByTime(answerAfter);
      await act(async () => reply(false));
      vi.advanceTimersByTime(100);
      // queued behind the question on a busy machine: the page gets to it only now
      clickPressedAt(del, pressed + 100);
      await act(async () => {});
      expect(ask).toHaveBeenCalledTimes(1);
      later();
      fireEvent.click(del);
      await waitFor(() => expect(ask).toHaveBeenCalledTimes(2));
    },
  );

  it("stays open with the reason when the deletion fails", async () => {
    serve({
      delete_gallery: () => {
        throw "Failed to delete gallery: Permission denied (os error 13)";
      },
    });
    vi.mocked(ask).mockResolvedValueOnce(true);
    const onClose = vi.fn();
    renderDialog(<EditGalleryDialog gallery={gallery("G", { source: "local" })} onClose={onClose} />);
    fireEvent.click(screen.getByRole("button", { name: "Delete Gallery" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "The gallery could not be deleted: Failed to delete gallery: Permission denied (os error 13)",
    );
    expect(onClose).not.toHaveBeenCalled();
    expect(where()).toBe("/galleries/G");
  });

  it("carries the server's wording for a server gallery's publish box", () => {
    renderDialog(<EditGalleryDialog gallery={gallery("S", { source: "server" })} onClose={() => {}} />);
    expect(screen.getByLabelText(/^Publish to Ketterby/)).toBeInTheDocument();
  });
});
