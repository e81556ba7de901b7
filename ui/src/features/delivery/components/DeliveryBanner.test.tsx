import { act, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { DeliveryRequest } from "../../publishing/api/onlineClient";
import { changeLanguage } from "../../../shared/i18n";
import { useDeliveryStore } from "../stores/deliveryStore";
import { useSettingsStore } from "../../settings/stores/settingsStore";
import { useSyncLogStore } from "../stores/syncLogStore";
import { installFakeBridge } from "../../../test/bridge";
import { fakeDisk, useOnlineFake } from "../../../test/peers";
import DeliveryBanner from "./DeliveryBanner";

const req = (n: number): DeliveryRequest => ({
  orderId: `o${n}`,
  orderItemId: `i${n}`,
  galleryId: `gal${n}`,
  pictureFilename: `IMG_${n}.jpg`,
});

beforeEach(async () => {
  await changeLanguage("en");
});

describe("DeliveryBanner", () => {
  it("takes no space while nothing is pending or failed", () => {
    const { container } = render(<DeliveryBanner />);
    expect(container).toBeEmptyDOMElement();
  });

  it.each([
    [true, "Sending 2 original file(s) for paid orders…"],
    [false, "Waiting to deliver the original files of 2 paid photo(s). Keep Trevallion open and online."],
  ])("running %s: the pending row", (running, expected) => {
    useDeliveryStore.setState({ pending: [req(1), req(2)], running });
    render(<DeliveryBanner />);
    expect(screen.getByRole("status")).toHaveTextContent(expected);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("seven failures: the title says 7 and the list shows the first five", () => {
    useDeliveryStore.setState({ failed: [1, 2, 3, 4, 5, 6, 7].map((n) => ({ request: req(n), reason: "gone" })) });
    render(<DeliveryBanner />);
    const alert = screen.getByRole("alert");
    expect(alert).toHaveTextContent(
      "7 original file(s) could not be delivered. Check that they still exist in the gallery’s originals folder:",
    );
    expect(
      within(alert)
        .getAllByRole("listitem")
        .map((li) => li.textContent),
    ).toEqual(["gal1 / IMG_1.jpg", "gal2 / IMG_2.jpg", "gal3 / IMG_3.jpg", "gal4 / IMG_4.jpg", "gal5 / IMG_5.jpg"]);
    expect(screen.queryByRole("status")).toBeNull();
  });
});

describe("DeliveryBanner during a run", () => {
  const online = useOnlineFake();

  it("counts down as originals are delivered, then shows what failed", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    useSyncLogStore.setState({ entries: [] });
    const root = "/photos";
    useSettingsStore.setState({
      settings: { initialized: true, apiKey: "k", localRootFolder: root, serverEndpoint: online.url },
    });
    const requests = [1, 2, 3].map((n) => ({ ...req(n), galleryId: "gal000000001" }));
    online.state.pending = requests;
    installFakeBridge(
      fakeDisk(
        { [`${root}/gal000000001/originals/IMG_1.jpg`]: [1], [`${root}/gal000000001/originals/IMG_2.jpg`]: [2] },
        [`${root}/gal000000001`],
      ),
    );
    online.fail({ method: "POST", hang: true });
    render(<DeliveryBanner />);

    let run!: Promise<void>;
    act(() => {
      run = useDeliveryStore.getState().sync();
    });
    for (const [uploadsSoFar, shown] of [
      [1, 3],
      [2, 2],
    ]) {
      await act(() => online.waitFor((r) => r.filter((x) => x.method === "POST").length === uploadsSoFar));
      expect(screen.getByRole("status")).toHaveTextContent(`Sending ${shown} original file(s) for paid orders…`);
      act(() => online.releaseHeld());
    }
    await act(() => run);
    expect(screen.getByRole("status")).toHaveTextContent("Waiting to deliver the original files of 1 paid photo(s).");
    expect(
      within(screen.getByRole("alert"))
        .getAllByRole("listitem")
        .map((li) => li.textContent),
    ).toEqual(["gal000000001 / IMG_3.jpg"]);
  });
});
