import { describe, expect, it } from "vitest";
import { render } from "@testing-library/react";
import { keepColons } from "./display";

const unbroken = (el: HTMLElement) => [...el.querySelectorAll("span.whitespace-nowrap")].map((s) => s.textContent);

describe("keepColons", () => {
  it.each([
    { text: "Problème avec les galeries locales : disque plein", kept: ["locales :"] },
    { text: "Attention : Laisser ce champ vide : supprimé.", kept: ["Attention :", "vide :"] },
    { text: "La carte n'a pas pu être enregistrée : Permission denied: /x", kept: ["enregistrée :"] },
    { text: "…dans le dossier originals de la galerie :", kept: ["galerie :"] },
    { text: "Failed to read metadata: bad", kept: [] },
    { text: "", kept: [] },
  ])("'$text' keeps $kept together", ({ text, kept }) => {
    const { container } = render(<p>{keepColons(text)}</p>);
    expect(container.textContent).toBe(text);
    expect(unbroken(container)).toEqual(kept);
  });
});
