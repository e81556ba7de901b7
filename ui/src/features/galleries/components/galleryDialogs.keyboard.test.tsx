import { beforeEach, describe, expect, it } from "vitest";
import { StrictMode, useState } from "react";
import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { MemoryRouter } from "react-router";
import { useSettingsStore } from "../../settings/stores/settingsStore";
import { useServerUrlStore } from "../../settings/stores/serverUrlStore";
import { installFakeBridge, type FakeBridge } from "../../../test/bridge";
import { gallery } from "../../../test/galleryFixtures";
import { CreateGalleryDialog } from "./CreateGalleryDialog";
import { EditGalleryDialog } from "./EditGalleryDialog";

// The page around a dialog: a button that opens it and one more control behind it.
function Opener({ dialog }: { dialog: (onClose: () => void) => React.ReactNode }) {
  const [open, setOpen] = useState(false);
  const [closed, setClosed] = useState(0);
  return (
    <MemoryRouter>
      <button type="button" onClick={() => setOpen(true)}>
        Open
      </button>
      <input aria-label="Behind" />
      <p data-testid="closed">{closed}</p>
      {open &&
        dialog(() => {
          setOpen(false);
          setClosed((n) => n + 1);
        })}
    </MemoryRouter>
  );
}

const privateGallery = gallery("G", { isPublic: false, hasPassword: true, name: "Secret", source: "local" });

const cases = [
  {
    name: "create",
    dialog: (onClose: () => void) => <CreateGalleryDialog onClose={onClose} />,
    title: "Create New Gallery",
    // the submit button is disabled while the name is empty, so Tab passes it by
    order: [
      "Gallery Name *",
      "Description",
      "Gallery Date",
      "Make gallery public",
      "Synchronize gallery to cloud",
      "Default picture price (€)",
      "Cancel",
      "Cancel (title bar)",
    ],
  },
  {
    name: "edit",
    dialog: (onClose: () => void) => <EditGalleryDialog gallery={privateGallery} onClose={onClose} />,
    title: "Edit Gallery Settings",
    order: [
      "Gallery Name *",
      "Description",
      "Gallery Date",
      "Make gallery public",
      "Password (Leave blank to remove)",
      "Synchronize gallery to cloud",
      "Default picture Price (€)",
      "Delete Gallery",
      "Cancel",
      "Save Changes",
      "Cancel (title bar)",
    ],
  },
];

// What a person hears for the focused control: its label, or its text; the
// dialog's own close button is told apart from the form's Cancel.
function focusedName(): string {
  const el = document.activeElement as HTMLElement;
  const id = el.getAttribute("id");
  const label = id ? document.querySelector(`label[for="${id}"]`) : null;
  const name = (label?.textContent ?? el.getAttribute("aria-label") ?? el.textContent ?? "").trim();
  return el.closest("dialog") && !el.closest("form") ? `${name} (title bar)` : name;
}

let bridge: FakeBridge;

beforeEach(() => {
  useSettingsStore.setState({ settings: { initialized: true, localRootFolder: "/r" } });
  useServerUrlStore.setState({ url: "" });
  bridge = installFakeBridge({});
});

describe.each(cases)("the $name dialog from the keyboard", ({ dialog, title, order }) => {
  async function openWithKeyboard() {
    const user = userEvent.setup();
    render(<Opener dialog={dialog} />);
    await user.tab();
    expect(screen.getByRole("button", { name: "Open" })).toHaveFocus();
    await user.keyboard("{Enter}");
    const box = screen.getByRole("dialog", { name: title });
    expect(box).toHaveAttribute("open");
    return { user, box };
  }

  it("takes the focus to the name field and walks its controls in order with Tab, then Shift+Tab, never leaving the dialog", async () => {
    const { user, box } = await openWithKeyboard();
    const forward: string[] = [];
    for (let i = 0; i < order.length + 1; i++) {
      expect(box).toContainElement(document.activeElement as HTMLElement);
      forward.push(focusedName());
      await user.tab();
    }
    // one more than the controls: the walk comes round to the first again
    expect(forward).toEqual([...order, order[0]]);

    const backward: string[] = [];
    for (let i = 0; i < order.length + 1; i++) {
      await user.tab({ shift: true });
      expect(box).toContainElement(document.activeElement as HTMLElement);
      backward.push(focusedName());
    }
    expect(backward).toEqual([order[0], ...[...order].reverse()]);
  });

  it("stays open when its effects run twice, as in development", async () => {
    const user = userEvent.setup();
    render(
      <StrictMode>
        <Opener dialog={dialog} />
      </StrictMode>,
    );
    await user.click(screen.getByRole("button", { name: "Open" }));
    // the close event of the first run's teardown comes a task later
    await act(() => new Promise((resolve) => setTimeout(resolve, 10)));
    expect(screen.getByRole("dialog", { name: title })).toHaveAttribute("open");
    expect(screen.getByTestId("closed")).toHaveTextContent("0");
  });

  it.each([
    { how: "Escape", close: async (user: ReturnType<typeof userEvent.setup>) => user.keyboard("{Escape}") },
    {
      how: "Cancel",
      close: async (user: ReturnType<typeof userEvent.setup>) =>
        user.click(screen.getByText("Cancel", { selector: "form button" })),
    },
    {
      how: "the close button",
      // named by the translation tables, as the form's Cancel
      close: async (user: ReturnType<typeof userEvent.setup>) =>
        user.click(screen.getAllByRole("button", { name: "Cancel" }).find((b) => !b.closest("form"))!),
    },
  ])("closes once on $how, without a call, and gives the focus back to its opener", async ({ close }) => {
    const { user } = await openWithKeyboard();
    await user.tab();
    await user.keyboard("typed");
    await close(user);

    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByTestId("closed")).toHaveTextContent("1");
    expect(screen.getByRole("button", { name: "Open" })).toHaveFocus();
    expect(bridge.calls).toEqual([]);
  });
});
