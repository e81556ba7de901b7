import { ask } from "./invoke";

/** The warning question before a deletion; a question that cannot be asked counts as no. */
export async function confirmDeletion(message: string, title: string): Promise<boolean> {
  try {
    return (await ask(message, { title, kind: "warning" })) === true;
  } catch (error) {
    console.error("Error asking for confirmation:", error);
    return false;
  }
}
