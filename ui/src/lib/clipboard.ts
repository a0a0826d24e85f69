// Puts text on the clipboard: the asynchronous clipboard where the page has it, else a
// selected field and the copy command (older engines, pages that are not secure).
export async function copyText(text: string): Promise<void> {
  if (navigator.clipboard?.writeText) {
    await navigator.clipboard.writeText(text);
    return;
  }
  const field = document.createElement('textarea');
  field.value = text;
  field.style.position = 'fixed';
  field.style.opacity = '0';
  document.body.appendChild(field);
  field.select();
  const copied = document.execCommand('copy');
  field.remove();
  if (!copied) throw 'The clipboard cannot be reached';
}
