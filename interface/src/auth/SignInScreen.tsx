// The sign-in screen shown while no user is signed in. (Contract.)
export function SignInScreen() {
  return <div data-testid="sign-in" />;
}
