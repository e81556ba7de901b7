// Placeholder until the delivery banner lands.
export default function DeliveryBanner() {
  return null;
}
