// A one-line form of the dialogs: a text field and its submit button, which stays off
// while the field holds only white space or the dialog is busy. Submitting hands over the
// trimmed text.
import { Button } from "primereact/button";
import { InputText } from "primereact/inputtext";
import type { ReactNode } from "react";

export interface TextFormProps {
  value: string;
  onChange: (value: string) => void;
  onSubmit: (trimmed: string) => void;
  label: string;
  placeholder?: string;
  type?: string;
  submitLabel: string;
  busy: boolean;
  beforeSubmit?: ReactNode;
  afterSubmit?: ReactNode;
}

export function TextForm(props: TextFormProps) {
  const trimmed = props.value.trim();
  return (
    <form
      className="inline-form"
      onSubmit={(event) => {
        event.preventDefault();
        if (trimmed) props.onSubmit(trimmed);
      }}
    >
      <InputText
        value={props.value}
        type={props.type}
        placeholder={props.placeholder}
        aria-label={props.label}
        onChange={(e) => props.onChange(e.target.value)}
      />
      {props.beforeSubmit}
      <Button type="submit" label={props.submitLabel} size="small" disabled={props.busy || !trimmed} />
      {props.afterSubmit}
    </form>
  );
}
