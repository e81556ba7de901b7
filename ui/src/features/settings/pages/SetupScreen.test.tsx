import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it } from "vitest";
import App from "../../../App";
import i18n from "../../../shared/i18n";
import { DEFAULT_ENDPOINT, useSettingsStore, type AppSettings } from "../stores/settingsStore";
import { deferred, installFakeBridge } from "../../../test/bridge";
import { resetSettingsStore } from "../../../test/stores";
import SetupScreen from "./SetupScreen";

const fresh: AppSettings = {
  apiKey: null,
  owner: { name: "Ann", companyName: "", address: "", email: "", logoPath: "", watermarkPath: "" },
  dataFolder: null,
  localRootFolder: "/home/ann/Galleries",
  initialized: false,
  serverEndpoint: null,
};

const keyField = () => screen.getByLabelText("Account Key");
const addressField = () => screen.getByLabelText("Ketterby server");
const continueButton = () => screen.getByRole("button", { name: "Continue" });

beforeEach(resetSettingsStore);

function echoSave() {
  return installFakeBridge({
    get_settings: () => fresh,
    save_settings: (args) => (args as { settings: AppSettings }).settings,
  });
}

describe("SetupScreen", () => {
  it("starts with an empty key and the default address, and enables Continue only with both", async () => {
    const user = userEvent.setup();
    render(<SetupScreen />);
    expect(keyField()).toHaveValue("");
    expect(keyField()).toHaveAttribute("type", "password");
    expect(addressField()).toHaveValue(DEFAULT_ENDPOINT);
    expect(addressField()).toHaveAttribute("placeholder", DEFAULT_ENDPOINT);
    expect(screen.getByText("Step 1 of 1")).toBeInTheDocument();
    expect(continueButton()).toBeDisabled();

    await user.type(keyField(), "k");
    expect(continueButton()).toBeEnabled();
    await user.clear(addressField());
    expect(continueButton()).toBeDisabled();
    await user.type(addressField(), " ");
    expect(continueButton()).toBeEnabled();
  });

  it.each([
    ["  secret  ", "   ", "  secret  ", ""],
    ["k", "https://test.example.com///", "k", "https://test.example.com"],
    ["k", "  https://test.example.com/a/ ", "k", "https://test.example.com/a"],
  ])(
    "saves key %o and address %o as %o and %o over the loaded record",
    async (key, address, savedKey, savedAddress) => {
      const bridge = echoSave();
      const user = userEvent.setup();
      render(<App />);
      await waitFor(() => expect(useSettingsStore.getState().settings).toEqual(fresh));

      await user.type(keyField(), key);
      await user.clear(addressField());
      await user.type(addressField(), address);
      await user.click(continueButton());

      expect(bridge.callsOf("save_settings")).toEqual([
        { settings: { ...fresh, apiKey: savedKey, serverEndpoint: savedAddress, initialized: true } },
      ]);
      // the frame replaces the screen without a reload
      expect(await screen.findByRole("navigation")).toBeInTheDocument();
    },
  );

  it("disables Continue while saving and stays filled in after a failed save", async () => {
    const answer = deferred<AppSettings>();
    installFakeBridge({ save_settings: () => answer.promise });
    const user = userEvent.setup();
    render(<SetupScreen />);
    await user.type(keyField(), "abc");
    await user.click(continueButton());
    expect(continueButton()).toBeDisabled();

    answer.reject("Failed to store the account key: locked");
    await waitFor(() => expect(continueButton()).toBeEnabled());
    expect(useSettingsStore.getState().error).toBe("Failed to store the account key: locked");
    expect(keyField()).toHaveValue("abc");
    expect(addressField()).toHaveValue(DEFAULT_ENDPOINT);
    expect(screen.getByRole("heading", { name: "Connect to Selbrooke" })).toBeInTheDocument();
  });

  it("saves once for a double click on Continue", async () => {
    const answer = deferred<AppSettings>();
    const bridge = installFakeBridge({ save_settings: () => answer.promise });
    const user = userEvent.setup();
    render(<SetupScreen />);
    await user.type(keyField(), "abc");
    // both clicks land before the page redraws
    act(() => {
      continueButton().click();
      continueButton().click();
    });
    answer.reject("locked");
    await waitFor(() => expect(continueButton()).toBeEnabled());
    expect(bridge.callsOf("save_settings")).toHaveLength(1);
  });

  const noSecretService =
    "Failed to save settings: The name org.freedesktop.secrets was not provided by any .service files";
  it.each([
    ["en", `The settings could not be saved: ${noSecretService}`],
    ["fr", `Les paramètres n'ont pas pu être enregistrés : ${noSecretService}`],
  ])("shows why Continue failed under the button (%s)", async (language, expected) => {
    await i18n.changeLanguage(language);
    try {
      installFakeBridge({
        save_settings: () => {
          throw noSecretService;
        },
      });
      const user = userEvent.setup();
      render(<SetupScreen />);
      await user.type(keyField(), "abc");
      await user.click(continueButton());
      const alert = await screen.findByRole("alert");
      expect(alert).toHaveTextContent(expected);
      // under the button
      expect(continueButton().compareDocumentPosition(alert) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    } finally {
      await i18n.changeLanguage("en");
    }
  });

  it("shows why the settings could not be read at start", async () => {
    installFakeBridge({
      get_settings: () => {
        throw "Failed to read settings: Permission denied (os error 13)";
      },
    });
    render(<App />);
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "The settings could not be read: Failed to read settings: Permission denied (os error 13)",
    );
    expect(screen.getByRole("heading", { name: "Welcome to Trevallion" })).toBeInTheDocument();
  });
});
